// The checks the server tools share, against real definitions and a real workspace folder: the
// first problem of a definition, lookups by name or id, the agent's definition read against the
// schema, listen addresses, file paths agents name, and the schema itself (checked by ajv, and
// the workspace's own server files validated against it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/agents/agent_file_path.hpp"
#include "api/agents/agent_files.hpp"
#include "api/agents/server_checks.hpp"
#include "api/agents/tools/server_schema.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents {
namespace server_checks_tests {

using agents_testing::Fixture;

workspace::Server server_from(std::string_view json) {
    auto s = workspace::Server::from_value(Json::parse(json));
    EXPECT_TRUE(s) << s.error().message;
    return s.value_or(workspace::Server{});
}

TEST(CheckServerDefinition, NamesTheFirstFieldThatBreaksARule) {
    struct Case {
        const char* json;
        const char* problem;  // "" = sound
    };
    const Case cases[] = {
        {R"({"name":"A"})", ""},
        {R"({"name":"  "})", "server.name is empty"},
        {R"({"name":"A","http":{"routes":[{"method":"get","path":"/a"},{"method":" GET ","path":"/b"}]}})", ""},
        {R"({"name":"A","http":{"routes":[{"path":""}]}})", "http.routes[0].path must start with / (got \"\")"},
        {R"({"name":"A","http":{"routes":[{"path":"/ok"},{"path":"users"}]}})",
         "http.routes[1].path must start with / (got \"users\")"},
        {R"({"name":"A","http":{"routes":[{"method":" X-Y ","path":"/a"}]}})",
         "http.routes[0].method must be an HTTP method such as GET, or * (got \"X-Y\")"},
        {R"({"name":"A","http":{"routes":[{"method":"**","path":"/a"}]}})",
         "http.routes[0].method must be an HTTP method such as GET, or * (got \"**\")"},
        {R"({"name":"A","http":{"routes":[{"method":"","path":"/a"}]}})",
         "http.routes[0].method must be an HTTP method such as GET, or * (got \"\")"},
        {R"({"name":"A","http":{"routes":[{"path":"/a","status":100},{"path":"/b","status":599}]}})", ""},
        {R"({"name":"A","http":{"routes":[{"path":"/a","status":99}]}})",
         "http.routes[0].status must be 100-599 (got 99)"},
        {R"({"name":"A","http":{"routes":[{"path":"/a","status":600}]}})",
         "http.routes[0].status must be 100-599 (got 600)"},
        {R"({"name":"A","http":{"routes":[{"path":"/a","faultPercent":100}]}})", ""},
        {R"({"name":"A","http":{"routes":[{"path":"/a","faultPercent":101}]}})",
         "http.routes[0].faultPercent must be 0-100"},
        {R"({"name":"A","http":{"routes":[{"path":"/a","matchJson":"   "}]}})", ""},
        {R"({"name":"A","http":{"routes":[{"path":"/a","sequence":[{"status":200},{"status":700}]}]}})",
         "http.routes[0].sequence[1].status must be 100-599 (got 700)"},
        {R"({"name":"A","websocket":{"rules":[{"pattern":"x"},{"close":1000},{"close":3000},{"close":4999}]}})", ""},
        {R"({"name":"A","websocket":{"rules":[{"close":1001}]}})",
         "websocket.rules[0].close must be 1000 or 3000-4999 (got 1001)"},
        {R"({"name":"A","websocket":{"rules":[{"close":5000}]}})",
         "websocket.rules[0].close must be 1000 or 3000-4999 (got 5000)"},
        {R"({"name":"A","websocket":{"schedule":[{"message":"m","everyMs":10},{"message":"m","everyMs":9}]}})",
         "websocket.schedule[1].everyMs must be at least 10"},
        {R"({"name":"A","socketio":{"schedule":[{"event":"e","everyMs":9}]}})",
         "socketio.schedule[0].everyMs must be at least 10"},
        {R"({"name":"A","socketio":{"schedule":[{"event":" ","everyMs":10}]}})", "socketio.schedule[0].event is empty"},
        {R"({"name":"A","kind":"tcpProxy","proxy":{"target":"  "}})", "proxy.target is empty (host:port to relay to)"},
        {R"({"name":"A","kind":"tcpProxy","proxy":{"target":"127.0.0.1:9"}})", ""},
        // A relay section on another kind is not looked at.
        {R"({"name":"A","kind":"tcp"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto problem = check_server_definition(server_from(c.json));
        EXPECT_EQ(problem.value_or(""), c.problem);
    }
    // The hundredth sequence answer passes, the hundred-and-first fails.
    auto s = server_from(R"({"name":"A","http":{"routes":[{"path":"/a"}]}})");
    s.http.routes[0].sequence.resize(100);
    EXPECT_FALSE(check_server_definition(s));
    s.http.routes[0].sequence.resize(101);
    EXPECT_EQ(check_server_definition(s).value_or(""), "http.routes[0].sequence has more than 100 answers");
    // A bad JSON condition reports the compiler's words behind the field.
    auto bad = server_from(R"({"name":"A","http":{"routes":[{"path":"/a","matchJson":"$.items[x]"}]}})");
    EXPECT_TRUE(check_server_definition(bad).value_or("").starts_with("http.routes[0].matchJson: "));
    // An MCP server with a nameless tool reports the first problem behind "mcp: ".
    auto mcp = server_from(R"({"name":"A","kind":"mcp","mcp":{"tools":[{"name":""}]}})");
    EXPECT_TRUE(check_server_definition(mcp).value_or("").starts_with("mcp: "));
}

TEST(ServerLookups, NameTrimmedAndCaseBlindIdExactFirstWins) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}));
    auto ws = *f.api->workspace_snapshot();
    auto make = [&](std::string name) {
        workspace::Server s;
        s.name = std::move(name);
        auto id = ws.create_server(s);
        EXPECT_TRUE(id);
        return id.value_or("");
    };
    const auto mine = make("My Mock");
    const auto other = make("Orders");
    EXPECT_EQ(find_server_id(ws, "  my mock "), mine);
    EXPECT_EQ(find_server_id(ws, other), other);
    EXPECT_EQ(find_server_id(ws, " " + other + " "), other);
    EXPECT_FALSE(find_server_id(ws, "nothing"));
    // An id in other letter case is not an id.
    EXPECT_FALSE(find_server_id(ws, "ORDERS-NOT-AN-ID"));
    // Two servers of one name: the first in the list wins.
    const auto second = make("my mock");
    EXPECT_NE(second, mine);
    EXPECT_EQ(find_server_id(ws, "MY MOCK"), mine);

    EXPECT_EQ(fill_server_name(Json::parse(R"({"kind":"tcp"})"), "  Orders ").dump(),
              R"({"kind":"tcp","name":"Orders"})");
    EXPECT_EQ(fill_server_name(Json::parse(R"({"name":null})"), "Orders").dump(), R"({"name":null})");
    EXPECT_EQ(fill_server_name(Json(3), "Orders"), Json(3));
}

TEST(AgentServerReader, UnknownKeysAreNamedWithTheNearestField) {
    const auto schema = tools::server_definition_schema();
    struct Case {
        const char* json;
        const char* error;  // "" = reads
    };
    const Case cases[] = {
        {R"({"name":"A","port":4100})", ""},
        {R"({"name":"A","prot":4100})",
         "server: unknown field `prot` (did you mean `port`?). Nothing was saved; the tool's input schema lists every "
         "field."},
        {R"({"name":"A","http":{"routes":[{"path":"/a","metod":"GET"}]},"zzzz":1})",
         "server: unknown fields `http.routes.0.metod` (did you mean `method`?), `zzzz`. Nothing was saved; the tool's "
         "input schema lists every field."},
        {R"({"name":"A","proxy":{"targt":"h:1"}})",
         "server: unknown field `proxy.targt` (did you mean `target`?). Nothing was saved; the tool's input schema "
         "lists "
         "every field."},
        // A reading error hides the unknown keys met before it.
        {R"({"name":"A","prot":4100,"port":"80"})", "server: invalid type: string \"80\", expected u16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = parse_server_definition(Json::parse(c.json), schema);
        if (*c.error == 0) {
            EXPECT_TRUE(read) << read.error();
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
    auto wrong = parse_server_definition(Json::parse(R"({"name":"A","port":"80"})"), schema);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("server: ")) << wrong.error();
    EXPECT_NEAR(jaro_winkler("martha", "marhta"), 0.961, 0.001);
    EXPECT_NEAR(jaro_winkler("dixon", "dicksonx"), 0.813, 0.001);
}

TEST(ListenAddress, OnlyTheAnyAddressesListenOnEveryInterface) {
    for (auto h : {"0.0.0.0", " 0.0.0.0 ", "\t::\n", "::", "[::]", " [::] "}) {
        SCOPED_TRACE(h);
        EXPECT_TRUE(listens_on_every_interface(h));
    }
    for (auto h : {"127.0.0.1", "::1", "[::1]", "localhost", "192.168.1.20", "10.0.0.1", "fe80::1", "myhost", "",
                   "0.0.0.1", "0.0.0.0.", "0:0:0:0:0:0:0:0", "::0", "[::", "::]", "[ :: ]", "::ffff:0.0.0.0"}) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(listens_on_every_interface(h));
    }
}

TEST(AgentFilePath, RefusesWhatMustNotBeWrittenAndJoinsTheRest) {
    const auto root = testsupport::make_temp_dir("tavrel-agent-path");
    struct Case {
        const char* path;
        const char* result;  // a path below the root, or the refusal
        bool ok;
    };
    const std::string leaves = "path can't leave the workspace folder (no .. or drive letters)";
    const std::string relative = "path must be relative to the workspace folder, e.g. fixtures/avatar.png";
    const Case cases[] = {
        {"  notes/plan.md  ", "notes/plan.md", true},
        {"notes\\plan.md", "notes/plan.md", true},
        {"./fixtures//avatar.png", "fixtures/avatar.png", true},
        {".", "path names no file", false},
        {"./", "path names no file", false},
        {"", relative.c_str(), false},
        {"   ", relative.c_str(), false},
        {"/etc/passwd", relative.c_str(), false},
        {"\\etc\\passwd", relative.c_str(), false},
        {"fixtures/../x.txt", leaves.c_str(), false},
        {"CON", "\"CON\" can't be a file or folder name on every system", false},
        {"con.txt", "\"con.txt\" can't be a file or folder name on every system", false},
        {"a/Com1.log", "\"Com1.log\" can't be a file or folder name on every system", false},
        {"lpt\xc2\xb9.dat", "\"lpt\xc2\xb9.dat\" can't be a file or folder name on every system", false},
        {"aux.tar.gz", "\"aux.tar.gz\" can't be a file or folder name on every system", false},
        {"console.txt", "console.txt", true},
        {"com10.txt", "com10.txt", true},
        {"notes /x", "\"notes \" can't be a file or folder name on every system", false},
        {"notes./x", "\"notes.\" can't be a file or folder name on every system", false},
        {"Requests/new.yaml",
         "Requests belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools",
         false},
        {".GIT/config",
         ".GIT belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own tools",
         false},
        {"tavrel.yaml",
         "tavrel.yaml belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools",
         false},
        {"tavrel.yml", "tavrel.yml", true},
        {"servers/a.yaml",
         "servers belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools",
         false},
        {"Scenarios/a.yaml",
         "Scenarios belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools",
         false},
        {"loadtests/a.yaml",
         "loadtests belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools",
         false},
        {"environments/a.yaml",
         "environments belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their "
         "own tools",
         false},
        {"docs/requests/new.yaml", "docs/requests/new.yaml", true},
        // No drive letters on Linux: a ":" is part of a name.
        {"C:/x.txt", "C:/x.txt", true},
        {"notes/10:30.md", "notes/10:30.md", true},
        {"fixtures/.env",
         "\".env\" starts with \".\": agents can't write hidden files or folders (other programs run what they hold)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = check_agent_file_path(root, c.path);
        if (c.ok) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->absolute, root / c.result);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.result);
        }
    }
    // A link on the way, or at the target itself, is refused naming the full path up to it.
    std::filesystem::create_directories(root / "real");
    std::filesystem::create_directory_symlink(root / "real", root / "assets");
    auto through = check_agent_file_path(root, "assets/logo.png");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), (root / "assets").string() + " is a link; Tavrel doesn't write through links");
    EXPECT_TRUE(check_agent_file_path(root, "real/logo.png"));
    std::filesystem::create_symlink("/etc/passwd", root / "real" / "target.txt");
    auto at_end = check_agent_file_path(root, "real/target.txt");
    ASSERT_FALSE(at_end);
    EXPECT_EQ(at_end.error(),
              (root / "real" / "target.txt").string() + " is a link; Tavrel doesn't write through links");

    // A definition's file: relative, inside, no link; the collection's folders are fine here.
    EXPECT_TRUE(check_workspace_relative_path(root, "servers/cert.pem", "tls.certPath"));
    EXPECT_TRUE(check_workspace_relative_path(root, "./certs/cert.pem", "tls.certPath"));
    // Nor is anything read below a hidden name.
    for (auto p : {".ssh/id_rsa", "certs/.keys/key.pem", "certs\\.key.pem"}) {
        SCOPED_TRACE(p);
        auto hidden = check_workspace_relative_path(root, p, "tls.keyPath");
        ASSERT_FALSE(hidden);
        EXPECT_TRUE(hidden.error().starts_with("tls.keyPath: \".")) << hidden.error();
        EXPECT_TRUE(hidden.error().ends_with("\" starts with \".\": agents can't read hidden files or folders"))
            << hidden.error();
    }
    for (auto p : {"/etc/ssl/key.pem", "../key.pem", "certs/../../key.pem", "assets/key.pem"}) {
        SCOPED_TRACE(p);
        auto refused = check_workspace_relative_path(root, p, "tls.keyPath");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("tls.keyPath")) << refused.error();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Walks a schema and gives every object schema in it.
void object_schemas(const Json& s, std::vector<const Json*>& out) {
    if (!s.is_object()) return;
    if (s.value("type", "") == "object") out.push_back(&s);
    if (auto p = s.find("properties"); p != s.end())
        for (const auto& [k, v] : p->items()) object_schemas(v, out);
    if (auto i = s.find("items"); i != s.end()) object_schemas(*i, out);
}

TEST(ServerDefinitionSchema, FormOrderAndTexts) {
    const auto schema = tools::server_definition_schema();
    EXPECT_EQ(schema, tools::server_definition_schema());
    std::vector<std::string> top;
    for (const auto& [k, v] : schema.items()) top.push_back(k);
    EXPECT_EQ(top, (std::vector<std::string>{"type", "properties", "required"}));
    EXPECT_EQ(schema["required"], Json::array());
    const auto& p = schema["properties"];
    EXPECT_EQ(p.begin().key(), "name");
    EXPECT_EQ((--p.end()).key(), "proxy");
    EXPECT_FALSE(p.contains("seq"));
    EXPECT_EQ(p["kind"]["enum"],
              Json::array({"http", "websocket", "socketio", "sse", "tcp", "udp", "dns", "tcpProxy", "mcp"}));
    // Every object schema has exactly type, properties and required, in that order.
    std::vector<const Json*> objects;
    object_schemas(schema, objects);
    for (const auto* o : objects) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : o->items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required"})) << o->dump();
    }
    const auto& route_list = p["http"]["properties"]["routes"];
    const auto text = route_list["description"].get<std::string>();
    std::size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(chars, 724u);
    EXPECT_EQ(route_list["items"]["properties"].size(), 16u);
    EXPECT_EQ(route_list["items"]["properties"]["sequence"]["items"]["properties"].size(), 5u);
    EXPECT_EQ(route_list["items"]["properties"]["headers"]["items"]["required"], Json::array({"key"}));
    EXPECT_EQ(p["tls"]["properties"]["enabled"], Json::parse(R"({"type":"boolean"})"));

    const auto& ws_rules = p["websocket"]["properties"]["rules"]["items"]["properties"];
    const auto& socket_rules = p["socket"]["properties"]["rules"]["items"]["properties"];
    EXPECT_EQ(ws_rules.size(), 6u);
    EXPECT_EQ((--ws_rules.end()).key(), "close");
    EXPECT_EQ(socket_rules.size(), 5u);
    EXPECT_EQ(p["websocket"]["properties"]["mode"], p["socket"]["properties"]["mode"]);
    EXPECT_EQ(p["socket"]["properties"]["lengthBytes"]["enum"], Json::array({1, 2, 4}));
    EXPECT_EQ(p["websocket"]["properties"]["schedule"]["items"]["required"], Json::array({"message", "everyMs"}));
    EXPECT_EQ(p["socketio"]["properties"]["schedule"]["items"]["required"], Json::array({"event", "everyMs"}));
    EXPECT_EQ(p["dns"]["properties"]["records"]["items"]["required"], Json::array({"name", "type", "value"}));
    EXPECT_FALSE(p["dns"]["properties"]["records"].contains("description"));
    EXPECT_TRUE(p["socketio"]["properties"]["mode"]["description"].get<std::string>().ends_with("discard."));
}

// Every property schema takes one of the few forms agents are given, its keys in the form's order
// and no other keyword: an object, an array of objects, or a leaf with an optional list of values.
void check_property_forms(const Json& object, const std::string& at) {
    for (const auto& [name, p] : object["properties"].items()) {
        const auto here = at + "." + name;
        SCOPED_TRACE(here);
        std::vector<std::string> keys;
        for (const auto& [k, v] : p.items()) keys.push_back(k);
        const auto type = p.value("type", "");
        if (type == "object") {
            check_property_forms(p, here);
        } else if (type == "array") {
            const bool described = p.contains("description");
            const std::vector<std::string> form = described ? std::vector<std::string>{"type", "description", "items"}
                                                            : std::vector<std::string>{"type", "items"};
            EXPECT_EQ(keys, form);
            ASSERT_EQ(p["items"].value("type", ""), "object");
            check_property_forms(p["items"], here + "[]");
        } else {
            EXPECT_TRUE(type == "string" || type == "integer" || type == "boolean") << type;
            std::vector<std::string> form = {"type"};
            if (p.contains("enum")) form.push_back("enum");
            if (p.contains("description")) form.push_back("description");
            EXPECT_EQ(keys, form);
            if (p.contains("description")) {
                EXPECT_FALSE(p["description"].get<std::string>().empty());
            }
        }
    }
}

TEST(ServerDefinitionSchema, PropertiesTakeOnlyTheirForms) {
    const auto schema = tools::server_definition_schema();
    check_property_forms(schema, "server");
    const auto& http = schema["properties"]["http"]["properties"];
    std::vector<std::string> route_keys, step_keys, row_keys;
    for (const auto& [k, v] : http["routes"]["items"]["properties"].items()) route_keys.push_back(k);
    for (const auto& [k, v] : http["routes"]["items"]["properties"]["sequence"]["items"]["properties"].items())
        step_keys.push_back(k);
    for (const auto& [k, v] : http["routes"]["items"]["properties"]["matchQuery"]["items"]["properties"].items())
        row_keys.push_back(k);
    EXPECT_EQ(route_keys, (std::vector<std::string>{"name", "method", "path", "status", "headers", "body", "delayMs",
                                                    "matchQuery", "matchHeaders", "matchBody", "matchJson", "fault",
                                                    "faultPercent", "sequence", "sequenceRepeat", "enabled"}));
    EXPECT_EQ(step_keys, (std::vector<std::string>{"status", "headers", "body", "delayMs", "fault"}));
    EXPECT_EQ(row_keys, (std::vector<std::string>{"key", "value", "enabled"}));
    EXPECT_EQ(tools::key_value_list_schema("Rows."),
              Json::parse(R"({"type":"array","description":"Rows.","items":{"type":"object","properties":)"
                          R"({"key":{"type":"string"},"value":{"type":"string"},"enabled":{"type":"boolean"}},)"
                          R"("required":["key"]}})"));
    const auto text = http["routes"]["description"].get<std::string>();
    EXPECT_TRUE(
        text.starts_with("Routes, tried in order: the first enabled route that matches answers. Templates in "));
    EXPECT_EQ(http["proxyUrl"]["description"],
              "Base URL of the real backend for fallback proxy, e.g. "
              "http://localhost:8080.");
}

// The workspace's own server files, of every kind, are valid instances of the schema agents see.
TEST(ServerDefinitionSchema, AjvAcceptsTheWorkspacesServerFiles) {
    const auto node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    const auto peers = std::filesystem::path(__FILE__).parent_path() / "peers";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules/ajv")) << "run scripts/bootstrap";
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}));
    auto ws = *f.api->workspace_snapshot();
    const char* defs[] = {
        R"({"name":"Shop","port":4000,"tls":{"enabled":true,"certPath":"c.pem","keyPath":"k.pem"},"autoStart":true,
            "http":{"routes":[{"name":"one","method":"GET","path":"/a/:id","status":201,"headers":[{"key":"X","value":"1"}],
              "body":"{}","delayMs":5,"matchQuery":[{"key":"q","value":""}],"matchJson":"$.a","fault":"reset",
              "faultPercent":50,"sequence":[{"status":503,"delayMs":1,"fault":"none"}],"sequenceRepeat":true}],
              "fallback":"proxy","proxyUrl":"http://localhost:8080","cors":true},"docs":"notes"})",
        R"({"name":"Chat","kind":"websocket","websocket":{"mode":"rules","greeting":"hi",
            "rules":[{"match":"regex","pattern":"^p","reply":"pong","delayMs":1,"close":4001}],
            "schedule":[{"message":"tick","everyMs":1000}]}})",
        R"({"name":"Io","kind":"socketio","socketio":{"mode":"rules","rules":[{"event":"*","match":"json","pattern":"$[0]",
            "ack":"[1]","replyEvent":"r","broadcast":true}],"schedule":[{"event":"e","everyMs":50,"namespace":"/"}],
            "path":"/socket.io/","cors":true}})",
        R"({"name":"Feed","kind":"sse","sse":{"events":[{"event":"e","data":"d","id":"1"}],"intervalMs":10,"repeat":true}})",
        R"({"name":"Raw","kind":"tcp","socket":{"mode":"rules","rules":[{"pattern":"a","reply":"b"}],"encoding":"hex",
            "framing":"lengthPrefixed","lengthBytes":4,"lineEnding":"crLf"}})",
        R"({"name":"Names","kind":"dns","dns":{"records":[{"name":"a.example.com","type":"A","value":"1.2.3.4","ttl":5}],
            "upstream":"system"}})",
        R"({"name":"Relay","kind":"tcpProxy","proxy":{"target":"127.0.0.1:9","upstreamTls":true,"delayMs":1}})",
        R"({"name":"Tools","kind":"mcp","mcp":{"serverName":"t","tools":[{"name":"add","inputSchema":"{}","result":"3"}],
            "resources":[{"uri":"file:///a","text":"x"}],"prompts":[{"name":"p","arguments":[{"name":"a","required":true}],
            "messages":[{"role":"user","text":"hi"}]}]}})",
    };
    Json instances = Json::array();
    for (const char* d : defs) {
        auto s = workspace::Server::from_value(Json::parse(d));
        ASSERT_TRUE(s) << d;
        auto id = ws.create_server(*s);
        ASSERT_TRUE(id);
        auto back = ws.read_server(*id);
        ASSERT_TRUE(back);
        Json v = back->to_value();
        v.erase("seq");
        instances.push_back(std::move(v));
    }
    const auto in = f.dir / "in.json";
    std::ofstream(in) << Json{{"schema", tools::server_definition_schema()}, {"instances", instances}}.dump();
    const auto script = f.dir / "check.js";
    std::ofstream(script) << "const Ajv2020 = require(" << Json((peers / "node_modules/ajv/dist/2020").string()).dump()
                          << ");\n"
                          << R"JS(
const ajv = new Ajv2020({strict: true, allErrors: true});
const {schema, instances} = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const check = ajv.compile(schema);
let bad = 0;
for (const i of instances) if (!check(i)) { console.log(i.name, JSON.stringify(check.errors)); bad++; }
// A wrong type and an unknown enum value are caught by the same schema.
if (check({port: "80"}) || check({kind: "ftp"})) { console.log('accepted a bad one'); bad++; }
console.log('checked', instances.length, 'bad', bad);
process.exit(bad ? 1 : 0);
)JS";
    const auto out = f.dir / "ajv.out";
    const auto cmd = node + " " + script.string() + " " + in.string() + " > " + out.string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream o(out);
    std::stringstream ss;
    ss << o.rdbuf();
    EXPECT_EQ(rc, 0) << ss.str();
    EXPECT_NE(ss.str().find("checked 8 bad 0"), std::string::npos) << ss.str();
}

}  // namespace server_checks_tests
}  // namespace tavrel::api::agents
