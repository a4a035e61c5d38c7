// Unknown keys of tool arguments and of inline definitions: refused before anything is done, each
// named by its path with the schema's closest property name; the similarity underneath, the
// schema walk and the merge patch the definition tools use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "api/agents/tools/registry.hpp"
#include "api/agents/tools/request_from_args.hpp"
#include "api/agents/tools/unknown_fields.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "api/tests/agents/schema_samples.hpp"

namespace tavrel::api::agents {
namespace tool_args_tests {

using agents_testing::Fixture;

ToolOutcome run_tool(Fixture& f, const std::string& name, Json args) {
    ToolCall call;
    call.arguments = std::move(args);
    call.session = f.api->register_agent("claude");
    return f.run(tools::dispatch_tool(f.api, name, std::move(call)));
}

TEST(JaroWinkler, ScoresByCharactersWithThePrefixBonusAboveSevenTenths) {
    struct Case {
        std::string_view a, b;
        double score;
    };
    const Case cases[] = {
        {"", "", 1.0},
        {"", "a", 0.0},
        {"martha", "marhta", 0.9611111},   // one transposition, prefix "mar"
        {"dwayne", "duane", 0.84},         // prefix "d"
        {"dixon", "dicksonx", 0.8133333},  // prefix "di"
        {"abc", "xyz", 0.0},
        {"timeout", "timeoutms", 0.9555556},
        {"\u00e9t\u00e9", "\u00e9te", 0.8222222},  // counted in characters, not bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_NEAR(tools::jaro_winkler(c.a, c.b), c.score, 1e-6);
    }
}

TEST(UnknownFields, SchemaNamesFromEveryDepthOnly) {
    const Json schema = Json::parse(R"({"type":"object","properties":{"name":{"type":"string"},
        "settings":{"type":"object","properties":{"timeoutMs":{"type":"integer","enum":["notAName"]}}},
        "list":{"type":"array","items":{"properties":{"deep":{}}}},
        "oneOf":[{"properties":{"alt":{}}}],"required":["req"],"properties2":{"properties":"skip"}}})");
    std::set<std::string> names;
    tools::collect_schema_properties(schema, names);
    EXPECT_EQ(names, (std::set<std::string>{"alt", "deep", "list", "name", "oneOf", "properties2", "required",
                                            "settings", "timeoutMs"}));
}

TEST(UnknownFields, DefinitionReadingNamesEveryUnknownKey) {
    const Json small = Json::parse(R"({"properties":{"name":{},"url":{},"timeoutMs":{}}})");
    struct Case {
        const char* definition;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"name":"a","timeout":1,"foo":2})",
         "request: unknown fields `timeout` (did you mean `timeoutMs`?), `foo`. Nothing was saved; the tool's input "
         "schema lists every field."},
        {R"({"name":"a","URL":"x"})",
         "request: unknown field `URL` (did you mean `url`?). Nothing was saved; the tool's input schema lists every "
         "field."},
        {R"({"name":"a","headers":[{"key":"k","value":"v","nmae":1},{"key":"k","value":"v","nmae":2}]})",
         "request: unknown fields `headers.0.nmae` (did you mean `name`?), `headers.1.nmae` (did you mean `name`?). "
         "Nothing was saved; the tool's input schema lists every field."},
        {R"({"name":"a","x.url":1})",
         "request: unknown field `x.url` (did you mean `url`?). Nothing was saved; the tool's input schema lists every "
         "field."},
        // A reading error hides every unknown key; the auth is never tracked.
        {R"({"nmae":"a","method":5})", "request: invalid type: integer `5`, expected a string"},
        {R"({"name":"a","auth":{"type":"bearer","token":"t","tokn":"x"}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.definition);
        auto read = tools::parse_request_definition(Json::parse(c.definition), small);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << read.error();
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(UnknownFields, ToolArgumentsAreRefusedBeforeAnythingIsDone) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    struct Case {
        std::string tool;
        const char* args;
        std::string_view error;
    };
    const Case cases[] = {
        {"read_request", R"({"pth":"a.yaml"})", "Invalid arguments: unknown field `pth` (did you mean `path`?)"},
        {"get_workspace", R"({"ignored":1})", "Invalid arguments: unknown field `ignored`"},
        {"write_file", R"({"path":"a.txt","text":"x","overwrit":true})",
         "Invalid arguments: unknown field `overwrit` (did you mean `overwrite`?)"},
        {"read_history", R"({"lmit":1,"serch":"x"})",
         "Invalid arguments: unknown fields `lmit` (did you mean `limit`?), `serch` (did you mean `search`?)"},
        {"move_item", R"({"path":"a.yaml","toFolder":"B","nwName":"c"})",
         "Invalid arguments: unknown field `nwName` (did you mean `newName`?)"},
        {"read_console", R"({"kind":5})", "Invalid arguments: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args);
        auto out = run_tool(f, c.tool, Json::parse(c.args));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.error);
    }
    // Nothing was asked and nothing was written.
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
    EXPECT_FALSE(std::filesystem::exists(f.dir / "ws" / "a.txt"));
}

// Every tool, given the properties its schema requires and one it does not list, refuses the call
// by that key before anything is asked or done; the tools below answer something else first.
TEST(UnknownFields, EveryToolRefusesAKeyItsSchemaDoesNotList) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    struct Other {
        std::string_view tool;
        std::string_view answer;  // empty: the call succeeds
    };
    constexpr std::string_view kNoConnection = "No connection 'x' of yours; open_connection opens one";
    constexpr std::string_view kPathOrRequest = "Give path (a saved request) and/or request";
    // The connection is looked up, the request to send is found, or the running load test
    // looked for before the rest is read; two listings read no arguments at all.
    const Other others[] = {
        {"send_request", kPathOrRequest},
        {"graphql_schema", kPathOrRequest},
        {"grpc_describe", kPathOrRequest},
        {"stop_load_test", "No load test is running"},
        {"list_scenarios", ""},
        {"list_servers", ""},
        {"send_message", kNoConnection},
        {"wait_for_message", kNoConnection},
        {"read_messages", kNoConnection},
        {"close_connection", kNoConnection},
    };
    for (const auto& e : tools::tools_list_result()) {
        const auto name = e["name"].get<std::string>();
        auto args = agents_testing::sample_of(e["inputSchema"], true);
        args["zzUnlisted"] = 1;
        SCOPED_TRACE(name + " " + args.dump());
        auto out = run_tool(f, name, args);
        const auto other =
            std::find_if(std::begin(others), std::end(others), [&](const Other& o) { return o.tool == name; });
        if (other != std::end(others)) {
            if (other->answer.empty()) {
                EXPECT_TRUE(out);
                continue;
            }
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message, other->answer);
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, "Invalid arguments: unknown field `zzUnlisted`");
    }
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

// The tools that take no arguments read none: keys given anyway change nothing of the answer.
TEST(UnknownFields, ToolsThatTakeNoArgumentsIgnoreAnyKey) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const Json extra = Json{{"zzUnlisted", 1}, {"name", "x"}, {"limit", "many"}};
    for (const std::string tool : {"list_scenarios", "list_servers", "stop_load_test"}) {
        SCOPED_TRACE(tool);
        auto plain = run_tool(f, tool, Json::object());
        auto given = run_tool(f, tool, extra);
        ASSERT_EQ(plain.has_value(), given.has_value());
        if (plain) EXPECT_EQ(given->result.dump(), plain->result.dump());
        else EXPECT_EQ(given.error().message, plain.error().message);
    }
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST(MergePatch, KeepsMemberOrderAsTheMergeRuleSays) {
    struct Case {
        const char *target, *patch, *merged;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"c":3})", R"({"a":null})", R"({"c":3,"b":2})"},
        {R"({"a":1,"b":2,"c":3})", R"({"b":null,"d":4})", R"({"a":1,"c":3,"d":4})"},
        {R"({"a":1,"b":2,"c":3})", R"({"d":{"e":null,"f":1}})", R"({"a":1,"b":2,"c":3,"d":{"f":1}})"},
        {R"({"a":[1,2]})", R"([3])", R"([3])"},
        {R"({"a":1})", R"("text")", R"("text")"},
        {R"({"a":1})", R"({})", R"({"a":1})"},
        {R"([1])", R"({})", R"({})"},
        {R"({"a":{"x":1}})", R"({"a":{"x":null,"y":2}})", R"({"a":{"y":2}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " + " + c.patch);
        Json target = Json::parse(c.target);
        tools::json_merge_patch(target, Json::parse(c.patch));
        EXPECT_EQ(target.dump(), Json::parse(c.merged).dump());
    }
}

}  // namespace tool_args_tests
}  // namespace tavrel::api::agents
