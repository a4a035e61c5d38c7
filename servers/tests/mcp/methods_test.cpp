// The method layer of the MCP mock and its definition checks, message by message.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <string>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "servers/mcp/methods.hpp"
#include "servers/mcp/validate.hpp"

namespace tavrel::servers::mcp {
namespace {

using testsupport::parse;

std::string dump(const std::optional<Json>& v) { return v ? v->dump() : std::string("(none)"); }

LiveDefinition definition() {
    LiveDefinition d;
    d.server.name = "  Mock server ";
    auto& c = d.server.mcp;
    workspace::McpToolMock hello;
    hello.name = "hello";
    hello.input_schema = R"({"type":"object","required":[7,"name"]})";
    hello.result = "Hi {{ args.name }}";
    hello.delay_ms = 5000;
    workspace::McpToolMock shaped;
    shaped.name = "shaped";
    shaped.output_schema = R"({"type":"array"})";
    shaped.result = "{{args.list}}";
    shaped.is_error = true;
    workspace::McpToolMock off;
    off.name = "off";
    off.enabled = false;
    c.tools = {hello, shaped, off};
    workspace::McpResourceMock tpl;
    tpl.uri = "users://{id}/profile";
    tpl.text = "user {{params.id}}{{args.x}}";
    workspace::McpResourceMock fixed;
    fixed.uri = "users://7/profile";  // never read: the template before it matches first
    fixed.name = "seven";
    fixed.mime_type = "application/json";
    c.resources = {tpl, fixed};
    workspace::McpPromptMock p;
    p.name = "greet";
    p.description = "Says hello";
    p.arguments = {{"who", "", true}, {"mood", "how", false}};
    p.messages = {{"assistant", "Hello {{args.who}}"}, {"Assistant", "{{params.x}}{{args}}"}};
    c.prompts = {p};
    return d;
}

TEST(McpMethods, AnswersRequestsAndStaysSilentOnEverythingElse) {
    struct Case {
        std::string_view message;
        std::string_view answer;  // "(none)" for no answer
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
        {R"({"id":"","method":"ping"})", R"({"jsonrpc":"2.0","id":"","result":{}})"},
        {R"({"id":{"a":1},"method":"logging/setLevel","params":{"level":"debug"}})",
         R"({"jsonrpc":"2.0","id":{"a":1},"result":{}})"},
        {R"({"id":null,"method":"ping"})", "(none)"},
        {R"({"method":"ping"})", "(none)"},
        {R"({"method":"notifications/initialized"})", "(none)"},
        {R"({"id":1,"method":"notifications/initialized"})",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: notifications/initialized"}})"},
        {R"({"id":1,"method":5})", "(none)"},
        {R"({"id":1,"result":{}})", "(none)"},
        {R"([1])", "(none)"},
        {R"({"id":2,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
         R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{"listChanged":true},"resources":{"listChanged":true},"prompts":{"listChanged":true},"logging":{},"completions":{}},"serverInfo":{"name":"Mock server","version":"1.0.0"}}})"},
        {R"({"id":2,"method":"initialize","params":{"protocolVersion":20250326}})",
         R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{"listChanged":true},"resources":{"listChanged":true},"prompts":{"listChanged":true},"logging":{},"completions":{}},"serverInfo":{"name":"Mock server","version":"1.0.0"}}})"},
        {R"({"id":3,"method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":3,"result":{"tools":[{"name":"hello","inputSchema":{"type":"object","required":[7,"name"]}},{"name":"shaped","inputSchema":{"type":"object"},"outputSchema":{"type":"array"}}]}})"},
        // A required argument missing or null: the tool's error at once, not a JSON-RPC error.
        {R"({"id":4,"method":"tools/call","params":{"name":"hello","arguments":{"name":null}}})",
         R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Missing required argument: name"}],"isError":true}})"},
        {R"({"id":4,"method":"tools/call","params":{"name":"hello","arguments":{"name":7}}})",
         R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"Hi 7"}]}})"},
        {R"({"id":5,"method":"tools/call","params":{"name":"shaped","arguments":{"list":[1,"a"]}}})",
         R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"[1,\"a\"]"}],"structuredContent":[1,"a"],"isError":true}})"},
        {R"({"id":5,"method":"tools/call","params":{"name":"shaped","arguments":{"list":"plain words"}}})",
         R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"This mock's result isn't JSON, but the tool has an output schema"}],"isError":true}})"},
        {R"({"id":6,"method":"tools/call","params":{"name":"off"}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown tool: off"}})"},
        {R"({"id":6,"method":"tools/call","params":{"name":42}})",
         R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Unknown tool: "}})"},
        {R"({"id":7,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":7,"result":{"resources":[{"name":"seven","uri":"users://7/profile","mimeType":"application/json"}]}})"},
        {R"({"id":7,"method":"resources/templates/list"})",
         R"({"jsonrpc":"2.0","id":7,"result":{"resourceTemplates":[{"name":"users://{id}/profile","uriTemplate":"users://{id}/profile","mimeType":"text/plain"}]}})"},
        {R"({"id":8,"method":"resources/read","params":{"uri":"users://7/profile"}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"contents":[{"uri":"users://7/profile","mimeType":"text/plain","text":"user 7"}]}})"},
        {R"({"id":8,"method":"resources/read","params":{"uri":"users:///profile"}})",
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32002,"message":"Resource not found: users:///profile"}})"},
        {R"({"id":9,"method":"prompts/get","params":{"name":"greet","arguments":{"who":"Ann","extra":1}}})",
         R"({"jsonrpc":"2.0","id":9,"result":{"messages":[{"role":"assistant","content":{"type":"text","text":"Hello Ann"}},{"role":"user","content":{"type":"text","text":"{\"who\":\"Ann\",\"extra\":1}"}}],"description":"Says hello"}})"},
        {R"({"id":9,"method":"prompts/get","params":{"name":"greet","arguments":{"who":null}}})",
         R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Missing required argument: who"}})"},
        {R"({"id":9,"method":"prompts/list"})",
         R"({"jsonrpc":"2.0","id":9,"result":{"prompts":[{"name":"greet","description":"Says hello","arguments":[{"name":"who","required":true},{"name":"mood","required":false,"description":"how"}]}]}})"},
        {R"({"id":10,"method":"completion/complete","params":"x"})",
         R"({"jsonrpc":"2.0","id":10,"result":{"completion":{"values":[],"hasMore":false}}})"},
    };
    const auto def = definition();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(dump(answer_from(def, parse(c.message))), c.answer);
    }
}

TEST(McpMethods, ToolDelayIsClampedToAnHourAndSkippedForMissingArguments) {
    struct Case {
        std::uint64_t delay_ms;
        std::string_view arguments;
        std::chrono::milliseconds wait;
    };
    const Case cases[] = {
        {5000, R"({"name":"a"})", std::chrono::milliseconds(5000)},
        {7'200'000, R"({"name":"a"})", std::chrono::milliseconds(3'600'000)},
        {UINT64_MAX, R"({"name":"a"})", std::chrono::milliseconds(3'600'000)},
        {5000, R"({})", std::chrono::milliseconds(0)},
    };
    auto def = definition();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay_ms);
        def.server.mcp.tools[0].delay_ms = c.delay_ms;
        const auto message =
            parse(std::string(R"({"id":1,"method":"tools/call","params":{"name":"hello","arguments":)") +
                  std::string(c.arguments) + "}}");
        EXPECT_EQ(tool_wait(def, message), c.wait);
    }
}

// A tool's result is rendered once its wait is over: a time in it is the time of the answer.
TEST(McpMethods, AToolsResultIsMadeWhenItsWaitIsOver) {
    auto def = definition();
    def.server.mcp.tools[0].input_schema = "";
    def.server.mcp.tools[0].result = "{{$timestampMs}}";
    def.server.mcp.tools[0].delay_ms = 300;
    auto channel = std::make_shared<DefinitionChannel>(def);
    const auto asked =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    boost::asio::io_context io;
    auto answer = boost::asio::co_spawn(
        io, answer_mcp_message(channel, parse(R"({"id":1,"method":"tools/call","params":{"name":"hello"}})"), {}),
        boost::asio::use_future);
    io.run();
    const auto got = answer.get();
    ASSERT_TRUE(got);
    const auto text = (*got)["result"]["content"][0]["text"].get<std::string>();
    EXPECT_GE(std::stoll(text), asked + 300) << text;
}

// A cancel ends a tool's wait without an answer; a message that has no wait is answered
// whatever the token says.
TEST(McpMethods, ACancelEndsOnlyAWait) {
    auto def = definition();
    def.server.mcp.tools[0].input_schema = "";
    const struct {
        std::uint64_t delay_ms;
        std::string_view message;
        bool answered;
    } cases[] = {
        {0, R"({"id":1,"method":"ping"})", true},
        {0, R"({"id":1,"method":"tools/call","params":{"name":"hello"}})", true},
        {1, R"({"id":1,"method":"tools/call","params":{"name":"hello"}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " after " + std::to_string(c.delay_ms) + " ms");
        def.server.mcp.tools[0].delay_ms = c.delay_ms;
        auto channel = std::make_shared<DefinitionChannel>(def);
        StopToken cancelled;
        cancelled.cancel();
        boost::asio::io_context io;
        auto answer = boost::asio::co_spawn(io, answer_mcp_message(channel, parse(c.message), cancelled),
                                            boost::asio::use_future);
        io.run();
        EXPECT_EQ(answer.get().has_value(), c.answered);
    }
}

TEST(McpMethods, ServerInfoAndInstructionsFromTheDefinition) {
    auto def = definition();
    def.server.mcp.server_name = " \u00a0";
    def.server.mcp.version = " 2.1 ";
    def.server.mcp.instructions = "  Use it  ";
    const auto r = answer_from(def, parse(R"({"id":1,"method":"initialize"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["result"]["serverInfo"].dump(), R"({"name":"Mock server","version":"2.1"})");
    EXPECT_EQ((*r)["result"]["instructions"], "  Use it  ");
    def.server.mcp.instructions = " \t";
    EXPECT_FALSE(answer_from(def, parse(R"({"id":1,"method":"initialize"})"))->at("result").contains("instructions"));
}

TEST(McpMethods, UriTemplatesMatchLeftToRight) {
    struct Case {
        std::string_view tpl, uri;
        std::optional<std::map<std::string, std::string>> vars;
    };
    using M = std::map<std::string, std::string>;
    const Case cases[] = {
        {"users://{id}/profile", "users://42/profile", M{{"id", "42"}}},
        {"users://{id}/profile", "users://4/2/profile", M{{"id", "4/2"}}},
        {"users://{id}/profile", "users:///profile", std::nullopt},
        {"file:///{+path}", "file:///a/b.txt", M{{"path", "a/b.txt"}}},
        {"x://{a}{b}", "x://12", std::nullopt},
        {"x://{a}-{a}", "x://1-2", M{{"a", "2"}}},
        {"x://{a.b,c}", "x://v", M{{"a.b,c", "v"}}},
        {"x://{a", "x://v", std::nullopt},
        {"x://{a}.json", "x://v.txt", std::nullopt},
        {"x://{a}/end", "x://v/end/more", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tpl) + " " + std::string(c.uri));
        EXPECT_EQ(match_uri_template(c.tpl, c.uri), c.vars);
    }
}

TEST(McpMethods, TemplatesFillArgumentsAndParamsAndLeaveTheRestToTheMockRenderer) {
    struct Case {
        std::string_view text, expected;
    };
    const Case cases[] = {
        {"Hi {{ args.name }}", "Hi Ann"},
        {"Hi {{args.missing}}", "Hi "},
        {"{{args}}", R"({"name":"Ann","n":7,"a.b":null})"},
        {"{{args.n}}/{{args.a.b}}", "7/null"},
        {"{{params.id}}|{{params.none}}", "42|"},
        {"{{args.name", "{{args.name"},
        {"no placeholders", "no placeholders"},
        {"{{ args.name }}{{", "Ann{{"},
    };
    const Json args = parse(R"({"name":"Ann","n":7,"a.b":null})");
    const std::map<std::string, std::string> params{{"id", "42"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(render_mcp_template(c.text, args, params, {}), c.expected);
    }
    // A value is inserted as it stands, never rendered again.
    EXPECT_EQ(render_mcp_template("{{args.t}}", parse(R"({"t":"{{args.t}}"})"), {}, {}), "{{args.t}}");
}

TEST(McpMethods, WireTexts) {
    EXPECT_EQ(sse_event_bytes("message", "a\n"), "event: message\ndata: a\ndata: \n\n");
    EXPECT_EQ(sse_event_bytes(std::nullopt, ""), "data: \n\n");
    EXPECT_EQ(sse_event_bytes(std::nullopt, "a\r\nb"), "data: a\r\ndata: b\n\n");
    struct Case {
        std::string_view message, description;
    };
    const Case cases[] = {
        {R"({"method":"tools/call","params":{"name":"weather"}})", "tools/call weather"},
        {R"({"method":"tools/call","params":{"name":3}})", "tools/call"},
        {R"({"method":"resources/read","params":{"uri":"file:///a"}})", "resources/read file:///a"},
        {R"({"method":"prompts/get","params":{"name":"p"}})", "prompts/get p"},
        {R"({"method":"ping","params":{"name":"p"}})", "ping"},
        {R"({"id":1,"result":{}})", "response"},
        {R"("text")", "response"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_mcp_message(parse(c.message)), c.description) << c.message;
    const auto bad = json::parse_json("{");
    ASSERT_FALSE(bad);
    const auto answer = mcp_parse_error_response(bad.error());
    EXPECT_EQ(answer["error"]["code"], -32700);
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("Parse error: ")) << answer.dump();
    EXPECT_TRUE(answer["id"].is_null());
}

TEST(McpValidate, NamesEveryProblemInOrder) {
    workspace::McpServerConfig c;
    EXPECT_TRUE(validate(c).empty());
    c.path = "sse/";
    workspace::McpToolMock t1;
    t1.name = "a";
    t1.input_schema = "[1]";
    t1.output_schema = "{";
    workspace::McpToolMock t2;
    t2.name = " ";
    workspace::McpToolMock t3;
    t3.name = "a";
    t3.input_schema = R"({"type":"object"})";
    c.tools = {t1, t2, t3, t3};
    workspace::McpResourceMock r1;
    r1.uri = "x://1";
    workspace::McpResourceMock r2;
    c.resources = {r1, r2, r1};
    workspace::McpPromptMock p1;
    p1.name = "p";
    c.prompts = {workspace::McpPromptMock{}, p1, p1};
    const std::vector<std::string> expected = {
        "The endpoint path must start with / (got \"sse/\")",
        "The endpoint path can't be /sse: the older HTTP+SSE transport uses it",
        "Tool \"a\": the input schema is not a JSON object",
        "Tool \"a\": the output schema is not a JSON object",
        "Tool 2 has no name",
        "Two tools are named \"a\"",
        "Resource 2 has no URI",
        "Two resources have the URI \"x://1\"",
        "Prompt 1 has no name",
        "Two prompts are named \"p\"",
    };
    EXPECT_EQ(validate(c), expected);
    c = {};
    c.path = " /messages ";
    EXPECT_EQ(validate(c),
              std::vector<std::string>{"The endpoint path can't be /messages: the older HTTP+SSE transport uses it"});
}

}  // namespace
}  // namespace tavrel::servers::mcp
