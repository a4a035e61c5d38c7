#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "api/agents/call.hpp"
#include "api/agents/prompts.hpp"
#include "api/agents/tool.hpp"
#include "api/agents/tools/definition.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/error.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"

namespace tavrel::api::agents {
namespace {

using agents_testing::Fixture;

std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

// Every keyword the catalogue may use at any depth of a schema.
void check_keywords(const Json& schema, const std::string& where) {
    static const std::set<std::string> allowed = {"type",       "enum",     "description",         "items",
                                                  "properties", "required", "additionalProperties"};
    ASSERT_TRUE(schema.is_object()) << where;
    for (auto it = schema.begin(); it != schema.end(); ++it) {
        EXPECT_TRUE(allowed.contains(it.key())) << where << " uses " << it.key();
        if (it.key() == "properties")
            for (auto p = it->begin(); p != it->end(); ++p)
                if (!p->is_null()) check_keywords(*p, where + "." + p.key());
        if (it.key() == "items" || (it.key() == "additionalProperties" && it->is_object()))
            check_keywords(*it, where + "[]");
    }
}

TEST(ToolRegistry, FiftyOneToolsInTheirOrderWithTheirKeys) {
    const auto list = tools::tools_list_result();
    ASSERT_EQ(list.size(), 51u);
    EXPECT_EQ(list.front()["name"], "get_workspace");
    EXPECT_EQ(list.back()["name"], "close_connection");
    std::set<std::string> names;
    int read_only = 0;
    for (const auto& e : list) {
        const auto name = e["name"].get<std::string>();
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_EQ(keys_of(e), (std::vector<std::string>{"name", "title", "description", "inputSchema", "annotations"}));
        EXPECT_EQ(keys_of(e["annotations"]),
                  (std::vector<std::string>{"readOnlyHint", "destructiveHint", "openWorldHint"}));
        EXPECT_EQ(keys_of(e["inputSchema"]), (std::vector<std::string>{"type", "properties", "required"}));
        EXPECT_EQ(e["annotations"]["destructiveHint"].get<bool>(), name == "delete_items");
        EXPECT_FALSE(e["annotations"]["readOnlyHint"].get<bool>() && e["annotations"]["destructiveHint"].get<bool>());
        const auto d = e["description"].get<std::string>();
        EXPECT_GE(d.size(), 22u);
        check_keywords(e["inputSchema"], name);
        read_only += e["annotations"]["readOnlyHint"].get<bool>();
    }
    EXPECT_EQ(list.dump(), tools::tools_list_result().dump());
    const auto& stop = list[39];
    EXPECT_EQ(stop.dump(),
              R"({"name":"stop_server","title":"Stop a server","description":"Stop a running server.","inputSchema":)"
              R"({"type":"object","properties":{"name":{"type":"string","description":"Server name (as list_servers )"
              R"(shows it) or id."}},"required":["name"]},"annotations":{"readOnlyHint":false,"destructiveHint":false,)"
              R"("openWorldHint":false}})");
    EXPECT_EQ(tools::core_tool_definitions().size(), 29u);
    EXPECT_EQ(list[28]["name"], "open_in_app");
    // The save_requests items end with "folder" then "path"; the folder settings copy the
    // request schema's own entries.
    const auto items = list[3]["inputSchema"]["properties"]["requests"]["items"]["properties"];
    auto k = keys_of(items);
    ASSERT_GE(k.size(), 2u);
    EXPECT_EQ(k[k.size() - 2], "folder");
    EXPECT_EQ(k.back(), "path");
    const auto& request = list[14]["inputSchema"]["properties"]["request"]["properties"];
    for (const auto* key : {"auth", "headers", "scripts"})
        EXPECT_EQ(list[4]["inputSchema"]["properties"][key], request[key]) << key;
}

// send_request's manual, as the tool list gives it to an agent: the description and each argument's
// text, word for word.
TEST(ToolRegistry, SendRequestDescriptionAndArgumentTexts) {
    const auto list = tools::tools_list_result();
    const auto send = std::find_if(list.begin(), list.end(), [](const Json& e) { return e["name"] == "send_request"; });
    ASSERT_NE(send, list.end());
    EXPECT_EQ((*send)["title"], "Send a request");
    EXPECT_EQ(
        (*send)["description"],
        "Send a saved request (`path`), a saved one with changes (`path` + `request`: only the fields given change, "
        "nothing is saved), or an unsaved one (`request`), with its scripts and tests, and return the response. HTTP, "
        "GraphQL, gRPC (unary, and streams run to their end: the message, or the grpc.onConnect steps, then the "
        "client side ends; read until stream.maxEvents messages or stream.timeoutMs; a gRPC request's scripts run "
        "only in run_collection), DNS, MCP (one tool call, resource read or prompt; the user is asked before a "
        "program starts), and Server-Sent Events: an SSE request is read until the event named in "
        "stream.untilEvent, stream.maxEvents events, or stream.timeoutMs, and returns the events. A GraphQL "
        "subscription is read the same way: each result is an event named \"next\". For a large JSON response, pass "
        "`filter` (JSONPath or jq) to get only the part you need: it runs on the whole body. The user sees it in "
        "Tavrel.");
    const auto& p = (*send)["inputSchema"]["properties"];
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"path", "request", "folder", "maxBodyChars", "filter", "stream"}));
    EXPECT_EQ((*send)["inputSchema"]["required"], Json::array());
    struct Text {
        const char* at;
        const char* text;
    };
    const Text texts[] = {
        {"/path", "Saved request path as list_requests shows it, e.g. \"Users/Get user.yaml\"."},
        {"/folder", "Unsaved request: the folder whose auth and headers it inherits."},
        {"/maxBodyChars", "Response body characters to return (default 20000, at most 80000)."},
        {"/filter/properties/expression",
         "JSONPath ($.items[?@.price > 10].name) or jq (.items[] | select(.price > 10) | .name)."},
        {"/stream/properties/untilEvent",
         "SSE: stop after the first event with this name (\"message\" for events without a name; \"next\" for a "
         "subscription's results)."},
        {"/stream/properties/maxEvents",
         "SSE, subscriptions and gRPC streams: stop after this many events or received messages (default 100; 0 = "
         "only the time limit)."},
        {"/stream/properties/timeoutMs",
         "SSE, subscriptions and gRPC streams: stop after this long (default 10000, at most 120000)."},
    };
    for (const auto& t : texts) EXPECT_EQ(p[Json::json_pointer(t.at)]["description"], t.text) << t.at;
    // The objects and the request carry no text of their own.
    for (const auto* bare : {"/request", "/filter", "/stream", "/filter/properties/language"})
        EXPECT_FALSE(p[Json::json_pointer(bare)].contains("description")) << bare;
    EXPECT_EQ(p["filter"]["properties"]["language"]["enum"], Json::array({"jsonPath", "jq"}));
    EXPECT_EQ(p["filter"]["required"], Json::array({"language", "expression"}));
    EXPECT_EQ(p["stream"]["required"], Json::array());
}

TEST(ToolRegistry, SchemaBuilders) {
    EXPECT_EQ(tools::schema_object(Json::object(), {}).dump(), R"({"type":"object","properties":{},"required":[]})");
    EXPECT_EQ(tools::schema_string("D").dump(), R"({"type":"string","description":"D"})");
    EXPECT_EQ(tools::variables_schema().dump(),
              R"({"type":"array","items":{"type":"object","properties":{"key":{"type":"string"},)"
              R"("value":{"type":"string"},"secret":{"type":"boolean","description":"Kept on this computer only, )"
              R"(never in the workspace files; shown to agents as ••••••."},"enabled":{"type":"boolean"}},)"
              R"("required":["key","value"]}})");
    // The variables of an environment and of the collection, as save_environment and
    // save_folder_settings publish them.
    for (const auto& e : tools::tools_list_result()) {
        if (e["name"] != "save_environment" && e["name"] != "save_folder_settings") continue;
        SCOPED_TRACE(e["name"].get<std::string>());
        const auto& v = e["inputSchema"]["properties"]["variables"];
        EXPECT_EQ(v["type"], "array");
        EXPECT_EQ(keys_of(v["items"]["properties"]), (std::vector<std::string>{"key", "value", "secret", "enabled"}));
        EXPECT_EQ(v["items"]["required"], Json::array({"key", "value"}));
        EXPECT_EQ(v, tools::variables_schema());
    }
}

// ajv, the reference JSON Schema validator, checks each input schema against the draft 2020-12
// meta-schema and compiles it.
TEST(ToolRegistry, EveryInputSchemaIsValidJsonSchema2020) {
    const auto node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    const auto peers = std::filesystem::path(__FILE__).parent_path() / "peers";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules/ajv")) << "run scripts/bootstrap";
    Fixture f;
    Json schemas = Json::array();
    for (const auto& e : tools::tools_list_result())
        schemas.push_back(Json{{"name", e["name"]}, {"schema", e["inputSchema"]}});
    const auto in = f.dir / "schemas.json";
    const auto out = f.dir / "ajv.out";
    std::ofstream(in) << schemas.dump();
    const auto script = f.dir / "check.js";
    std::ofstream(script) << "const Ajv2020 = require(" << Json((peers / "node_modules/ajv/dist/2020").string()).dump()
                          << ");\n"
                          << R"JS(
const ajv = new Ajv2020({strict: true, allErrors: true});
const list = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
let bad = 0;
for (const {name, schema} of list) {
  if (!ajv.validateSchema(schema)) { console.log(name, JSON.stringify(ajv.errors)); bad++; continue; }
  try { ajv.compile(schema); } catch (e) { console.log(name, e.message); bad++; }
}
console.log('checked', list.length, 'bad', bad);
process.exit(bad ? 1 : 0);
)JS";
    const auto cmd = node + " " + script.string() + " " + in.string() + " > " + out.string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream o(out);
    std::stringstream ss;
    ss << o.rdbuf();
    EXPECT_EQ(rc, 0) << ss.str();
    EXPECT_NE(ss.str().find("checked 51 bad 0"), std::string::npos) << ss.str();
}

TEST(ToolDispatch, ListedToolsFailNamingThemselvesUnknownOnesAreInvalid) {
    Fixture f;
    auto s = f.api->register_agent("claude");
    // Every listed tool without a body says so by its name; the others run.
    for (const auto& entry : tools::tools_list_result()) {
        const auto name = entry["name"].get<std::string>();
        if (tools::has_tool_body(name)) continue;
        ToolCall call;
        call.session = s;
        auto out = f.run(tools::dispatch_tool(f.api, name, call));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Failed);
        EXPECT_EQ(out.error().message, "The tool '" + name + "' is not available in this version of Tavrel.");
    }
    EXPECT_TRUE(tools::has_tool_body("get_workspace"));
    EXPECT_TRUE(tools::has_tool_body("close_connection"));
    auto built = f.run(tools::dispatch_tool(f.api, "get_workspace", ToolCall{}));
    EXPECT_TRUE(built);
    for (const auto& name : {std::string("Get_workspace"), std::string("get_workspace ")}) {
        auto out = f.run(tools::dispatch_tool(f.api, name, ToolCall{}));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, "Unknown tool '" + name + "'");
    }
}

// Every tool the list offers runs a body of its own: none answers that it is not available.
TEST(ToolDispatch, EveryListedToolHasItsBody) {
    for (const auto& entry : tools::tools_list_result()) {
        const auto name = entry["name"].get<std::string>();
        EXPECT_TRUE(tools::has_tool_body(name)) << name;
    }
}

TEST(ToolErrors, FromApiErrorsByCode) {
    struct Case {
        ErrorCode code;
        ToolErrorKind kind;
        bool own_message;
    };
    constexpr Case cases[] = {{ErrorCode::not_found, ToolErrorKind::Invalid, true},
                              {ErrorCode::catalog_link, ToolErrorKind::Invalid, true},
                              {ErrorCode::invalid_input, ToolErrorKind::Invalid, true},
                              {ErrorCode::no_workspace, ToolErrorKind::Invalid, false},
                              {ErrorCode::internal, ToolErrorKind::Failed, true},
                              {ErrorCode::io, ToolErrorKind::Failed, true},
                              {ErrorCode::parse, ToolErrorKind::Failed, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(rec::enum_name(c.code));
        auto e = ToolError::from_api_error(ApiError::make(c.code, "the message"));
        EXPECT_EQ(e.kind, c.kind);
        if (c.own_message) EXPECT_EQ(e.message, "the message");
        else EXPECT_TRUE(e.message.starts_with("No workspace is open in Tavrel. Ask the user which folder"));
    }
}

TEST(ToolResults, TextStructuredContentAndTheErrorFlag) {
    EXPECT_EQ(tool_result_json({"", std::nullopt, false}).dump(),
              R"({"content":[{"type":"text","text":""}],"isError":false})");
    auto array = tool_call_result(ToolOutput{"s", Json::array({1, 2}), std::nullopt});
    EXPECT_FALSE(array.structured);
    EXPECT_EQ(array.text, "[\n  1,\n  2\n]");
    auto object = tool_call_result(ToolOutput{"s", Json{{"a", 1}}, std::nullopt});
    ASSERT_TRUE(object.structured);
    EXPECT_EQ(tool_result_json(object).dump(),
              R"({"content":[{"type":"text","text":"{\n  \"a\": 1\n}"}],"isError":false,"structuredContent":{"a":1}})");
    auto error = tool_call_result(std::unexpected(ToolError::denied("No.")));
    EXPECT_EQ(tool_result_json(error).dump(), R"({"content":[{"type":"text","text":"No."}],"isError":true})");
}

TEST(AgentPrompts, ListAndGet) {
    const auto list = list_prompts();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "map_apis");
    for (const auto& p : list)
        for (const auto& a : p["arguments"]) EXPECT_EQ(a["required"], false);

    auto first_line = [](const Json& r) {
        auto t = r["messages"][0]["content"]["text"].get<std::string>();
        return t.substr(0, t.find('\n'));
    };
    auto t = get_prompt("test_apis", Json::object());
    ASSERT_TRUE(t);
    EXPECT_EQ(keys_of(*t), (std::vector<std::string>{"description", "messages"}));
    EXPECT_EQ(first_line(*t), "Test the whole collection in Tavrel.");
    EXPECT_EQ((*t)["messages"][0]["content"]["text"].get<std::string>().substr(37, 2), "\n1");
    EXPECT_EQ(first_line(*get_prompt("test_apis", Json{{"folder", "  Orders  "}})),
              "Test the folder \"Orders\" in Tavrel.");
    EXPECT_EQ(*get_prompt("test_apis", Json{{"scope", "x"}}), *get_prompt("test_apis", nullptr));
    auto m = get_prompt("map_apis", Json{{"scope", "src/api"}});
    ASSERT_TRUE(m);
    EXPECT_EQ(first_line(*m), "Map the APIs of this codebase into the Tavrel collection. Only map src/api.");
    auto text = (*m)["messages"][0]["content"]["text"].get<std::string>();
    EXPECT_NE(text.find("\n4. Make one folder per area of the API (controller, router or service). Use {{baseUrl}}"),
              std::string::npos);
    for (const auto& odd : {Json(3), Json(true), Json::array(), Json("   ")})
        EXPECT_EQ(*get_prompt("map_apis", Json{{"scope", odd}, {"folder", odd}}), *get_prompt("map_apis", Json()));
    EXPECT_FALSE(get_prompt("Map_apis", nullptr));
    EXPECT_FALSE(get_prompt("map_apis ", nullptr));
    EXPECT_FALSE(get_prompt("", nullptr));
}

}  // namespace
}  // namespace tavrel::api::agents
