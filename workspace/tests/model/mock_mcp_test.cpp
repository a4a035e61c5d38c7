#include "workspace/model/mock_mcp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace mock_mcp_test {

using testsupport::parse;

template <class T>
std::string list_error(std::string_view input) {
    auto r = T::list_from_value(parse(input));
    workspace::testing::expect_tracked_same(parse(input), r);
    return r ? std::string("<ok>") : r.error().text();
}

struct Case {
    std::function<std::string(std::string_view)> read;
    std::string_view input;
    std::string_view error;
};

TEST(McpMocks, ListReadersGiveTheExactMessages) {
    const auto tools = list_error<McpToolMock>;
    const auto res = list_error<McpResourceMock>;
    const auto prompts = list_error<McpPromptMock>;
    const Case cases[] = {
        {tools, "[]", "<ok>"},
        {tools, "null", "invalid type: null, expected a sequence"},
        {tools, R"(["add"])", "invalid type: string \"add\", expected struct McpToolMock"},
        {tools, R"([["a","b","c","d","e","f",false,0,true,1]])", "invalid length 10, expected fewer elements in array"},
        {tools, R"([{"delayMs": -1}])", "invalid value: integer `-1`, expected u64"},
        {tools, R"([{"delayMs": 1.5}])", "invalid type: floating point `1.5`, expected u64"},
        {tools, R"([{"delayMs": 2.0}])", "invalid type: floating point `2.0`, expected u64"},
        {tools, R"([{"delayMs": "250"}])", "invalid type: string \"250\", expected u64"},
        {tools, R"([{"inputSchema": {"type": "object"}}])", "invalid type: map, expected a string"},
        {tools, R"([{"inputSchema": "{\"type\": \"object\"}"}])", "<ok>"},
        {tools, R"([{"enabled": null}])", "invalid type: null, expected a boolean"},
        {tools, R"([{"enabled": "false"}])", "invalid type: string \"false\", expected a boolean"},
        {res, R"([7])", "invalid type: integer `7`, expected struct McpResourceMock"},
        {res, R"([["u","n","t","d","m","x",true,1]])", "invalid length 8, expected fewer elements in array"},
        {prompts, R"([{"messages": [5]}])", "invalid type: integer `5`, expected struct McpPromptMessage"},
        {prompts, R"([{"messages": 5}])", "invalid type: integer `5`, expected a sequence"},
        {prompts, R"([{"arguments": [[1]]}])", "invalid type: integer `1`, expected a string"},
        {prompts, R"([["p","","",[],[],true,1]])", "invalid length 7, expected fewer elements in array"},
        {list_error<McpPromptArgument>, R"([["a","b",true,1]])", "invalid length 4, expected fewer elements in array"},
        {list_error<McpPromptMessage>, R"([["user","hi",1]])", "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.read(c.input), c.error);
    }
}

TEST(McpMocks, ShortFormsTakeTheirDefaults) {
    auto tools =
        McpToolMock::list_from_value(parse(R"([{}, ["add", "Add", "Adds", "", "", "", false, 0], {"Name": "x"}])"));
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 3u);
    EXPECT_EQ((*tools)[0], McpToolMock{});
    EXPECT_EQ((*tools)[1].description, "Adds");
    EXPECT_TRUE((*tools)[1].enabled);
    EXPECT_EQ((*tools)[2].name, "");  // "Name" is not a key

    auto prompts = McpPromptMock::list_from_value(
        parse(R"([{"arguments": [{"name": "city", "required": true}, ["unit"]], "messages": [{"text": "Hi"}]}])"));
    ASSERT_TRUE(prompts);
    const auto& p = prompts->front();
    ASSERT_EQ(p.arguments.size(), 2u);
    EXPECT_TRUE(p.arguments[0].required);
    EXPECT_EQ(p.arguments[1].name, "unit");
    EXPECT_FALSE(p.arguments[1].required);
    EXPECT_EQ(p.messages[0].role, "");
    EXPECT_EQ(rec::to_value(p.messages[0]).dump(), R"({"text":"Hi"})");

    auto res = McpResourceMock::list_from_value(parse(R"([{"uri": "res://a"}])"));
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->front().enabled);
    EXPECT_EQ(rec::to_value(res->front()).dump(), R"({"uri":"res://a","name":""})");
}

TEST(McpMocks, EveryRecordReadsBackEqual) {
    const std::vector<McpToolMock> tools = {{.name = "t",
                                             .title = "T",
                                             .description = "d",
                                             .input_schema = "{}",
                                             .output_schema = "{\"type\":\"object\"}",
                                             .result = "{{args.x}}",
                                             .is_error = true,
                                             .delay_ms = 18446744073709551615u,
                                             .enabled = false}};
    const std::vector<McpResourceMock> res = {{.uri = "res://{id}",
                                               .name = "n",
                                               .title = "T",
                                               .description = "d",
                                               .mime_type = "application/json",
                                               .text = "{}",
                                               .enabled = false}};
    const std::vector<McpPromptMock> prompts = {{.name = "p",
                                                 .title = "T",
                                                 .description = "d",
                                                 .arguments = {{.name = "a", .description = "x", .required = true}, {}},
                                                 .messages = {{.role = "user", .text = "{{args.a}}"}, {}},
                                                 .enabled = false}};
    auto check = [](const auto& list) {
        using L = std::decay_t<decltype(list)>;
        const Json w = rec::to_value(list);
        auto v = rec::from_value<L>(w);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(*v, list);
        auto t = rec::from_text<L>(w.dump());
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(*t, list);
    };
    check(tools);
    check(res);
    check(prompts);
}

// The tracked list readers, read where a server definition holds them: under "mcp" and the list's
// key. Every unknown key is recorded by its path; the first bad element ends the read with no list
// and keeps the warnings recorded before it.
struct TrackedCase {
    std::string_view list;  // "tools", "resources", "prompts", "arguments" or "messages"
    std::string_view input;
    std::string_view outcome;  // "<ok>" or the error
    std::vector<std::string> warnings;
};

std::string read_tracked(std::string_view list, std::string_view input, rec::Warnings& w) {
    const rec::ValuePath mcp{&rec::root_path, rec::ValuePath::Kind::key, "mcp", 0};
    const rec::ValuePath at{&mcp, rec::ValuePath::Kind::key, list, 0};
    auto outcome = [](const auto& r) { return r ? std::string("<ok>") : r.error().text(); };
    if (list == "tools") return outcome(McpToolMock::list_from_value_tracked(parse(input), at, w));
    if (list == "resources") return outcome(McpResourceMock::list_from_value_tracked(parse(input), at, w));
    if (list == "prompts") return outcome(McpPromptMock::list_from_value_tracked(parse(input), at, w));
    if (list == "arguments") return outcome(McpPromptArgument::list_from_value_tracked(parse(input), at, w));
    return outcome(McpPromptMessage::list_from_value_tracked(parse(input), at, w));
}

TEST(McpMocks, TrackedListReadersRecordUnknownKeysByPath) {
    const TrackedCase cases[] = {
        {"tools", "[]", "<ok>", {}},
        {"tools", R"([{"name":"a"},{"name":"b","colour":"red"}])", "<ok>", {"mcp.tools.1.colour"}},
        {"tools", R"([{"colour":{"shade":1,"tone":2}}])", "<ok>", {"mcp.tools.0.colour"}},
        {"tools",
         R"([{"Name":"x","IsError":true,"b":1},{"c":1}])",
         "<ok>",
         {"mcp.tools.0.Name", "mcp.tools.0.IsError", "mcp.tools.0.b", "mcp.tools.1.c"}},
        {"resources", R"([{"colour":1}])", "<ok>", {"mcp.resources.0.colour"}},
        {"prompts", R"([{"messages":[{},{},{"colour":1}]}])", "<ok>", {"mcp.prompts.0.messages.2.colour"}},
        {"prompts", R"([["p","","",[{},{"colour":1}]]])", "<ok>", {"mcp.prompts.0.3.1.colour"}},
        {"prompts", R"([{"arguments":[{"x":1}],"p":1}])", "<ok>", {"mcp.prompts.0.arguments.0.x", "mcp.prompts.0.p"}},
        {"arguments", R"([{"description":null}])", "invalid type: null, expected a string", {}},
        {"messages", R"([{"role":"robot","z":1}])", "<ok>", {"mcp.messages.0.z"}},
        // The first element is read and its unknown key kept; the second ends the read.
        {"tools",
         R"([{"name":"a","x":1},7,{"name":"c"}])",
         "invalid type: integer `7`, expected struct McpToolMock",
         {"mcp.tools.0.x"}},
        {"tools", "null", "invalid type: null, expected a sequence", {}},
        {"tools", "{}", "invalid type: map, expected a sequence", {}},
        {"tools", R"([["a","b","c","d","e","f",false,18446744073709551615,true]])", "<ok>", {}},
        {"tools",
         R"([["a","b","c","d","e","f",false,0,true,1]])",
         "invalid length 10, expected fewer elements in array",
         {}},
        {"tools", R"([{"delayMs":100.0}])", "invalid type: floating point `100.0`, expected u64", {}},
        {"tools", R"([{"delayMs":true}])", "invalid type: boolean `true`, expected u64", {}},
        {"tools", R"([{"enabled":1}])", "invalid type: integer `1`, expected a boolean", {}},
        {"resources", R"([{"uri":5}])", "invalid type: integer `5`, expected a string", {}},
        {"messages", "[7]", "invalid type: integer `7`, expected struct McpPromptMessage", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        EXPECT_EQ(read_tracked(c.list, c.input, w), c.outcome);
        EXPECT_EQ(w.entries(), c.warnings);
    }
}

TEST(McpMocks, TrackedListReadersGiveThePlainRecords) {
    const rec::ValuePath tools{&rec::root_path, rec::ValuePath::Kind::key, "tools", 0};
    rec::Warnings w;
    auto read = McpToolMock::list_from_value_tracked(parse(R"([{}, [], ["add", "Add"]])"), tools, w);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0], McpToolMock{});
    EXPECT_EQ((*read)[1], McpToolMock{});
    EXPECT_EQ((*read)[2], (McpToolMock{.name = "add", .title = "Add"}));
    EXPECT_TRUE(w.empty());

    auto prompts = McpPromptMock::list_from_value_tracked(parse(R"([{}])"), tools, w);
    ASSERT_TRUE(prompts);
    EXPECT_TRUE(prompts->front().enabled);
    EXPECT_TRUE(prompts->front().arguments.empty());
}

}  // namespace mock_mcp_test
}  // namespace tavrel::workspace
