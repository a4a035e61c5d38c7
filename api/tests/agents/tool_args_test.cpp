// Unknown keys of tool arguments and of inline definitions: refused before anything is done, each
// named by its path with the schema's closest property name; the similarity underneath, the
// schema walk and the merge patch the definition tools use.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "api/agents/tools/path_args.hpp"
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
    // The connection is looked up or the request to send is found before the rest is read.
    const Other others[] = {
        {"send_request", kPathOrRequest},    {"graphql_schema", kPathOrRequest},  {"grpc_describe", kPathOrRequest},
        {"send_message", kNoConnection},     {"wait_for_message", kNoConnection}, {"read_messages", kNoConnection},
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

// A tool that takes no arguments ignores a value that is not an object, and refuses any key of one.
TEST(UnknownFields, ToolsWithoutArgumentsIgnoreAValueThatIsNotAnObject) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const char* tools_without_arguments[] = {"get_workspace",   "list_environments", "get_variables",
                                             "list_load_tests", "list_scenarios",    "list_servers"};
    struct Case {
        const char* args;
        bool refused;
    };
    const Case cases[] = {
        {"null", false}, {R"("x")", false}, {"5", false},         {"[1]", false},
        {"[]", false},   {"{}", false},     {R"({"a":1})", true}, {R"({"a":null})", true},
    };
    for (const auto* tool : tools_without_arguments) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.args);
            auto out = run_tool(f, tool, Json::parse(c.args));
            if (!c.refused) {
                EXPECT_TRUE(out) << out.error().message;
                continue;
            }
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
            EXPECT_EQ(out.error().message, "Invalid arguments: unknown field `a`");
        }
    }
    auto out = run_tool(f, "stop_load_test", Json::parse(R"({"a":1})"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "Invalid arguments: unknown field `a`");
    out = run_tool(f, "stop_load_test", Json::parse("[1]"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "No load test is running");
}

// A control character in an argument that names something on disk is refused for every tool before
// anything is asked or done: a NUL ends a name where the operating system reads it, so
// "tavrel.yaml\0.txt" would be asked about and then write "tavrel.yaml". The limits are checked on
// both sides: U+001F and U+0020, U+007F, U+009F and U+00A0.
TEST(PathArguments, AControlCharacterInANameOnDiskIsRefusedBeforeAnythingIsAsked) {
    Fixture f;
    const auto root = f.dir / "ws";
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}}));
    auto s = f.api->settings_snapshot();
    s.agents.enabled = true;
    f.api->set_settings(std::move(s));
    const auto settings_before = workspace::read_text_file(root / "tavrel.yaml");
    ASSERT_TRUE(settings_before);
    auto nul = [](std::string_view a, std::string_view b) { return std::string(a) + '\0' + std::string(b); };
    struct Case {
        std::string tool;
        Json args;
        std::string_view where;  // empty: the check lets it through
        std::string_view code;
        std::string_view then = {};  // the answer that comes next, when let through
    };
    const Case cases[] = {
        {"write_file", Json{{"path", nul("tavrel.yaml", ".txt")}, {"text", "x"}}, "path", "0000"},
        {"write_file", Json{{"path", nul("a", "b.txt")}, {"text", "x"}}, "path", "0000"},
        {"write_file", Json{{"path", "a\x1f.txt"}}, "path", "001F"},
        {"write_file", Json{{"path", "notes/a b.txt"}}, "", "", "Give text or base64 (one of them)"},
        {"write_file", Json{{"path", "a\x7f.txt"}}, "path", "007F"},
        {"write_file", Json{{"path", "a\xc2\x80.txt"}}, "path", "0080"},
        {"write_file", Json{{"path", "a\xc2\x9f.txt"}}, "path", "009F"},
        {"write_file", Json{{"path", "a\xc2\xa0.txt"}}, "", "", "Give text or base64 (one of them)"},
        {"read_request", Json{{"path", "a\x01.yaml"}}, "path", "0001"},
        {"read_request", Json{{"paths", Json::array({"ok.yaml", "b\x7f.yaml"})}}, "paths.1", "007F"},
        {"move_item", Json{{"path", "a.yaml"}, {"toFolder", "B\n"}}, "toFolder", "000A"},
        {"delete_items", Json{{"environments", Json::array({nul("dev", "x")})}}, "environments.0", "0000"},
        {"send_request",
         Json{{"request",
               Json{{"url", "http://127.0.0.1:9/"}, {"body", Json{{"type", "binary"}, {"file", "a\x1b.bin"}}}}}},
         "request.body.file", "001B"},
        {"save_load_test", Json{{"test", Json{{"name", "L"}, {"dataFile", "rows\xc2\x85.csv"}}}}, "test.dataFile",
         "0085"},
        {"run_collection", Json{{"folder", "Users\t"}}, "folder", "0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args.dump(-1, ' ', true, Json::error_handler_t::replace));
        auto out = run_tool(f, c.tool, c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.where.empty()) {
            EXPECT_EQ(out.error().message, c.then);
            continue;
        }
        EXPECT_EQ(out.error().message, fmt::format("Invalid arguments: `{}` holds a control character (U+{}); names "
                                                   "of files and folders can't hold one",
                                                   c.where, c.code));
    }
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
    const auto settings_after = workspace::read_text_file(root / "tavrel.yaml");
    ASSERT_TRUE(settings_after);
    EXPECT_EQ(*settings_after, *settings_before);
    EXPECT_FALSE(std::filesystem::exists(root / "a"));
    // Every key that names something on disk is looked at, nested or not; other keys are not.
    for (const std::string_view key :
         {"path",        "paths",        "folder",          "toFolder",   "file",           "dataFile",
          "openapiFile", "certPath",     "keyPath",         "caCertPath", "clientCertPath", "clientKeyPath",
          "importPaths", "protoFiles",   "scenarioFolders", "scenarios",  "scenario",       "loadTests",
          "request",     "environments", "servers"}) {
        SCOPED_TRACE(key);
        const auto problem = tools::path_argument_problem(Json{{"test", Json{{std::string(key), "a\x01"}}}});
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->message.find(fmt::format("`test.{}`", key)), std::string::npos) << problem->message;
    }
    EXPECT_FALSE(tools::path_argument_problem(Json{{"name", "a\x01"}, {"text", "b\x01"}}));
}

// Agents read nothing below a hidden name, as they write nothing there: list_requests never shows
// such a request, and read_request, send_request and export_request do not reach it either; nor
// does a run read a hidden data file.
TEST(PathArguments, HiddenRequestsAreNotReadByAgents) {
    Fixture f;
    const auto root = f.dir / "ws";
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}}));
    std::filesystem::create_directories(root / "requests" / ".hidden");
    std::ofstream(root / "requests" / ".hidden" / "x.yaml") << "name: Hidden\nmethod: GET\nurl: http://127.0.0.1:9/\n";
    std::ofstream(root / "requests" / "plain.yaml") << "name: Plain\nmethod: GET\nurl: http://127.0.0.1:9/\n";
    const std::string refusal = "\".hidden\" starts with \".\": agents can't read hidden files or folders";
    auto one = run_tool(f, "read_request", Json{{"path", ".hidden/x.yaml"}});
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message, refusal);
    auto many = run_tool(f, "read_request", Json{{"paths", Json::array({"plain.yaml", ".hidden/x.yaml"})}});
    ASSERT_TRUE(many) << many.error().message;
    EXPECT_EQ(many->result["requests"][0]["request"]["name"], "Plain");
    EXPECT_EQ(many->result["requests"][1]["error"], refusal);
    for (const std::string tool : {"send_request", "export_request"}) {
        SCOPED_TRACE(tool);
        auto out = run_tool(f, tool, Json{{"path", "./.hidden/x.yaml"}});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, refusal);
    }
    // A run's data rows go out with its requests.
    std::ofstream(root / ".rows.csv") << "id\n1\n";
    auto run = run_tool(f, "run_collection", Json{{"dataFile", ".rows.csv"}});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message,
              "dataFile: \".rows.csv\" starts with \".\": agents can't read hidden files or folders");
    // Nor one a link inside the workspace leads to.
    std::ofstream(root / ".env") << "id\nhidden-value-123\n";
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_symlink(root / ".env", root / "data" / "rows.csv");
    std::filesystem::create_symlink(root / "requests" / ".hidden", root / "data" / "in");
    std::ofstream(root / "requests" / ".hidden" / "rows.csv") << "id\n1\n";
    for (const std::string& file :
         std::vector<std::string>{"data/rows.csv", "data/in/rows.csv", (root / "data" / "rows.csv").string()}) {
        SCOPED_TRACE(file);
        auto linked = run_tool(f, "run_collection", Json{{"dataFile", file}});
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error().message, std::string("dataFile: \"") +
                                              (file.ends_with("in/rows.csv") ? ".hidden" : ".env") +
                                              "\" starts with \".\": agents can't read hidden files or folders");
    }
    auto listed = run_tool(f, "list_requests", Json::object());
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->result.dump().find("Hidden"), std::string::npos) << listed->result.dump();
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

// Laying members over an object goes one level deep only: a nested object given over a nested
// object replaces it whole, where the merge patch merges it key by key.
TEST(ObjectExtend, ReplacesTopLevelMembersWhole) {
    struct Case {
        const char *target, *source, *extended, *patched;
    };
    const Case cases[] = {
        {R"({"a":{"x":1,"y":2},"b":3})", R"({"a":{"y":5}})", R"({"a":{"y":5},"b":3})", R"({"a":{"x":1,"y":5},"b":3})"},
        {R"({"auth":{"type":"bearer","token":"t"}})", R"({"auth":{"type":"basic"}})", R"({"auth":{"type":"basic"}})",
         R"({"auth":{"type":"basic","token":"t"}})"},
        {R"({"a":1,"b":2,"c":3})", R"({"d":4,"b":5})", R"({"a":1,"b":5,"c":3,"d":4})", R"({"a":1,"b":5,"c":3,"d":4})"},
        {R"({"a":1,"b":2})", R"({"a":null})", R"({"a":null,"b":2})", R"({"b":2})"},
        {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})", R"({"a":[3]})"},
        {R"({})", R"({"b":1,"a":2})", R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
        {R"({"a":1})", R"({})", R"({"a":1})", R"({"a":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " + " + c.source);
        Json extended = Json::parse(c.target);
        tools::json_object_extend(extended, Json::parse(c.source));
        EXPECT_EQ(extended.dump(), Json::parse(c.extended).dump());
        Json patched = Json::parse(c.target);
        tools::json_merge_patch(patched, Json::parse(c.source));
        EXPECT_EQ(patched.dump(), Json::parse(c.patched).dump());
    }
}

}  // namespace tool_args_tests
}  // namespace tavrel::api::agents
