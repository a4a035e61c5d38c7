// The server tools called as an agent calls them, over the real core: mocks made from a folder,
// a pasted document and a file, definitions saved, listed and read, servers started, hit with
// curl, seen listening with `ss`, and stopped. Approval questions are answered the way the front
// end does ("agent.state" shows them, "agent.answer" answers).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents {
namespace server_tools_tests {

using agents_testing::Fixture;

constexpr std::string_view kDeclined = "The user declined this in Tavrel.";

struct Agent {
    Fixture& f;
    session::SessionPtr session = f.api->register_agent("claude-code");

    std::future<ToolOutcome> start(const std::string& name, Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.spawn(tools::dispatch_tool(f.api, name, std::move(call)));
    }
    ToolOutcome run(const std::string& name, Json args) {
        auto out = start(name, std::move(args));
        EXPECT_EQ(out.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return out.get();
    }
};

std::size_t confirms(Fixture& f) { return f.sink->of_type("confirm").size(); }

// Waits for the question after the first `seen`, answers it and gives what the user saw.
Json answer(Fixture& f, std::size_t seen, bool allow, bool for_session = false) {
    auto e = f.sink->wait_for([](const Json& j) { return j["type"] == "confirm"; }, seen);
    EXPECT_TRUE(e.has_value()) << "no question was asked";
    if (!e) return Json::object();
    const auto request = (*e)["request"];
    auto answered = f.call("agent.answer", Json{{"id", request["id"]}, {"allow", allow}, {"forSession", for_session}});
    EXPECT_TRUE(answered) << answered.error().message;
    return request;
}

ToolOutcome finish(std::future<ToolOutcome>& out) {
    EXPECT_EQ(out.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return out.get();
}

void allow_changes(Fixture& f) {
    auto s = f.api->settings_snapshot();
    s.agents.changes = workspace::AgentPermission::allow;
    f.api->set_settings(std::move(s));
}

workspace::Workspace open_ws(Fixture& f) {
    EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    return *f.api->workspace_snapshot();
}

// What a program printed on its standard output.
std::string output_of(const std::string& command) {
    auto r = testsupport::run_shell(command, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << "ran out of time: " << command;
    return std::move(r.out);
}

std::string curl(const std::string& url) { return output_of("curl -s --max-time 30 '" + url + "'"); }
std::string curl_status(const std::string& url) {
    return output_of("curl -s -o /dev/null -w '%{http_code}' --max-time 30 '" + url + "'");
}

// Whether `ss -ltn` lists a listener on exactly this address and port.
bool listening_on(const std::string& address, std::uint16_t port) {
    return output_of("ss -ltnH").find(fmt::format("{}:{} ", address, port)) != std::string::npos;
}

std::string make_server(const workspace::Workspace& ws, std::string_view json) {
    auto s = workspace::Server::from_value(Json::parse(json));
    EXPECT_TRUE(s) << s.error().message;
    auto id = ws.create_server(*s);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
}

constexpr std::string_view kPets =
    R"({"openapi":"3.0.0","info":{"title":"Pets","version":"1"},"paths":{"/pets":{"get":{"responses":{"200":{)"
    R"("description":"ok","content":{"application/json":{"example":[{"id":7,"name":"Rex"}]}}}}}}}})";

TEST(CreateMockTool, RefusesBadCallsBeforeAskingAnything) {
    Fixture f;
    Agent agent{f};
    auto none = agent.run("create_mock", Json{{"folder", ""}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ToolErrorKind::Invalid);
    EXPECT_TRUE(none.error().message.starts_with("No workspace is open in Tavrel.")) << none.error().message;
    open_ws(f);
    struct Case {
        const char* args;
        const char* error;  // a prefix
    };
    const Case cases[] = {
        {"{}", "Give folder, or one of openapiText, openapiUrl or openapiFile"},
        {"null", "Give folder, or one of openapiText, openapiUrl or openapiFile"},
        {R"({"folder":"","openapiText":"x"})", "Give folder, or one of openapiText, openapiUrl or openapiFile"},
        {R"({"openapiText":"x","openapiUrl":"http://h/"})",
         "Give folder, or one of openapiText, openapiUrl or openapiFile"},
        {R"({"openapiFile":"docs/api.yaml"})", "openapiFile must be an absolute path"},
        {R"({"openapiFile":""})", "openapiFile must be an absolute path"},
        {R"({"folder":"","port":70000})", "Invalid arguments: "},
        {R"({"folder":"","port":"4010"})", "Invalid arguments: "},
        {R"({"folder":"","name":null})", "Invalid arguments: "},
        {R"("text")", "Invalid arguments: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto out = agent.run("create_mock", Json::parse(c.args));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
    }
    EXPECT_EQ(confirms(f), 0u);
}

TEST(CreateMockTool, FromAFolderAsksWithThePlaceAndSavesTheAskedPort) {
    Fixture f;
    auto ws = open_ws(f);
    ASSERT_TRUE(ws.create_folder("", "Orders"));
    ASSERT_TRUE(ws.create_folder("Orders", "Admin"));
    workspace::Request r;
    r.name = "List orders";
    r.url = "https://shop.test/orders";
    ASSERT_TRUE(ws.create_request("Orders/Admin", r));
    Agent agent{f};

    auto out = agent.start("create_mock", Json{{"folder", "/Orders/Admin/"}, {"name", "  Shop  "}, {"port", 4010}});
    const auto asked = answer(f, 0, true);
    EXPECT_EQ(asked["kind"], "change");
    EXPECT_EQ(asked["title"], "Create mock \u201cShop\u201d?");
    EXPECT_EQ(asked["items"], Json::array({"Routes from folder Orders/Admin"}));
    auto made = finish(out);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->summary, "Created Shop with 1 route");
    const auto id = made->result["id"].get<std::string>();
    EXPECT_EQ(made->result["name"], "Shop");
    EXPECT_EQ(made->result["port"], 4010);
    EXPECT_EQ(made->result["routes"], Json::array({"GET /orders"}));
    EXPECT_TRUE(made->result.contains("warnings"));
    EXPECT_EQ(made->target, session::OpenTarget{session::TargetServer{id}});
    auto saved = ws.read_server(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->port, 4010);
    auto shown = f.sink->of_type("show");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (Json{{"type", "show"}, {"target", {{"type", "server"}, {"id", id}}}, {"explicit", false}}));

    // The whole collection, declined: nothing is made.
    auto again = agent.start("create_mock", Json{{"folder", "/"}});
    EXPECT_EQ(answer(f, 1, false)["items"], Json::array({"Routes from the collection"}));
    auto declined = finish(again);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message, kDeclined);
    EXPECT_EQ(ws.list_servers().size(), 1u);
}

// A pasted document becomes a mock that start_server runs on any free port; curl gets the
// example, `ss` shows it on loopback, stop_server ends it.
TEST(CreateMockTool, FromPastedOpenApiStartedHitAndStopped) {
    Fixture f;
    auto ws = open_ws(f);
    Agent agent{f};
    std::string doc(kPets);
    doc.resize(1500, ' ');
    auto out = agent.start("create_mock", Json{{"openapiText", doc}, {"name", "Pets"}});
    EXPECT_EQ(answer(f, 0, true)["items"], Json::array({"From 1 KB of OpenAPI"}));
    auto made = finish(out);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->summary, "Created Pets with 1 route");
    EXPECT_EQ(made->result["routes"], Json::array({"GET /pets"}));

    auto start = agent.start("start_server", Json{{"name", "pets"}, {"port", 0}});
    const auto asked = answer(f, 1, true);
    EXPECT_EQ(asked["kind"], "server");
    EXPECT_EQ(asked["title"], "Start \u201cPets\u201d?");
    EXPECT_EQ(asked["items"], Json::array({"Http on 127.0.0.1, any free port"}));
    EXPECT_EQ(asked["confirmLabel"], "Start");
    EXPECT_EQ(asked["sessionOption"], false);
    EXPECT_EQ(asked["danger"], false);
    auto started = finish(start);
    ASSERT_TRUE(started) << started.error().message;
    const auto port = started->result["port"].get<std::uint16_t>();
    ASSERT_NE(port, 0);
    EXPECT_EQ(started->summary, "Running at " + started->result["url"].get<std::string>());
    EXPECT_TRUE(started->result["runId"].is_string());
    EXPECT_NE(curl(fmt::format("http://127.0.0.1:{}/pets", port)).find("\"Rex\""), std::string::npos);
    EXPECT_TRUE(listening_on("127.0.0.1", port));
    // The saved definition keeps its own port.
    auto saved = ws.read_server(made->result["id"].get<std::string>());
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->port, 0);

    auto stopped = agent.run("stop_server", Json{{"name", made->result["id"]}});
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(stopped->summary, "Stopped");
    EXPECT_EQ(stopped->result, (Json{{"stopped", "Pets"}}));
    auto again = agent.run("stop_server", Json{{"name", " Pets "}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "' Pets ' is not running");
}

// The file is read only after the user approved that exact path; a link is never followed.
TEST(CreateMockTool, FromAFileOnlyAfterTheUserApprovedItsPath) {
    Fixture f;
    auto ws = open_ws(f);
    Agent agent{f};
    const auto file = f.dir / "api.json";
    std::ofstream(file) << kPets;
    auto declined_call = agent.start("create_mock", Json{{"openapiFile", file.string()}});
    const auto asked = answer(f, 0, false);
    EXPECT_EQ(asked["kind"], "file");
    EXPECT_EQ(asked["title"], "Read a file for a mock?");
    EXPECT_EQ(asked["message"], "Claude Code wants Tavrel to read this OpenAPI file and build a mock API:");
    EXPECT_EQ(asked["items"], Json::array({file.string()}));
    EXPECT_EQ(asked["confirmLabel"], "Create mock");
    EXPECT_EQ(asked["sessionOption"], false);
    auto declined = finish(declined_call);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message, kDeclined);
    EXPECT_TRUE(ws.list_servers().empty());

    auto allowed_call = agent.start("create_mock", Json{{"openapiFile", file.string()}});
    answer(f, 1, true);
    auto made = finish(allowed_call);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->summary, "Created Mock API with 1 route");

    const auto link = f.dir / "link.json";
    std::filesystem::create_symlink(file, link);
    auto linked_call = agent.start("create_mock", Json{{"openapiFile", link.string()}});
    answer(f, 2, true);
    auto linked = finish(linked_call);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message.find("links are not followed"), std::string::npos) << linked.error().message;
    EXPECT_EQ(ws.list_servers().size(), 1u);
}

// A document URL: its host is asked about first, then the change; a redirect to a host the user
// did not approve is stopped and named.
TEST(CreateMockTool, FromAUrlAsksForTheHostAndStopsARedirectElsewhere) {
    const auto nginx = testsupport::find_program("nginx");
    if (nginx.empty()) GTEST_SKIP() << "nginx is not installed";
    Fixture f;
    auto ws = open_ws(f);
    const auto dir = f.dir / "nginx";
    std::filesystem::create_directories(dir / "www");
    std::ofstream(dir / "www" / "api.json") << kPets;
    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(dir, fmt::format(R"(
  server {{
    listen 127.0.0.1:{0};
    root {1};
    location = /moved {{ return 302 http://localhost:{0}/api.json; }}
  }}
)",
                                                   port, (dir / "www").string()));
    auto child = testsupport::start_nginx(dir, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));
    auto s = f.api->settings_snapshot();
    s.agents.traffic = workspace::FileAccessPolicy::ask;
    f.api->set_settings(std::move(s));
    Agent agent{f};

    const auto url = fmt::format("http://127.0.0.1:{}/api.json", port);
    auto out = agent.start("create_mock", Json{{"openapiUrl", url}, {"name", "Remote"}});
    const auto host_question = answer(f, 0, true, true);
    EXPECT_EQ(host_question["kind"], "traffic");
    EXPECT_EQ(host_question["title"], "Download the OpenAPI document?");
    EXPECT_EQ(host_question["items"], Json::array({"127.0.0.1"}));
    EXPECT_EQ(answer(f, 1, true)["items"], Json::array({"From " + url}));
    auto made = finish(out);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->summary, "Created Remote with 1 route");

    // The host is approved for the session now; the redirect's host is not.
    auto moved = agent.start("create_mock", Json{{"openapiUrl", fmt::format("http://127.0.0.1:{}/moved", port)}});
    answer(f, 2, true);
    auto stopped = finish(moved);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ToolErrorKind::Denied);
    EXPECT_NE(stopped.error().message.find("Tavrel stopped a request to localhost"), std::string::npos)
        << stopped.error().message;
    EXPECT_EQ(ws.list_servers().size(), 1u);
}

TEST(SaveServerTool, CreatesMergesAndReplacesWithTheQuestionFirst) {
    Fixture f;
    auto ws = open_ws(f);
    Agent agent{f};
    auto out = agent.start("save_server", Json{{"name", "Chat"}, {"server", {{"kind", "websocket"}}}});
    const auto asked = answer(f, 0, true, true);
    EXPECT_EQ(asked["title"], "Create server \u201cChat\u201d?");
    EXPECT_EQ(asked["items"], Json::array({"Websocket on 127.0.0.1:3001"}));
    EXPECT_EQ(asked["message"], "Claude Code wants to change your collection:");
    auto made = finish(out);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->summary, "Created Chat");
    const auto id = made->result["id"].get<std::string>();
    EXPECT_EQ(made->result, (Json{{"id", id}, {"name", "Chat"}, {"created", true}}));
    EXPECT_EQ(made->target, session::OpenTarget{session::TargetServer{id}});

    // The session allowed changes: no more questions. The next websocket server moves up a port.
    auto second = agent.run("save_server", Json{{"name", "Chat two"}, {"server", {{"kind", "websocket"}}}});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(ws.read_server(second->result["id"].get<std::string>())->port, 3002);

    // A merge by the name in other case changes only what is given.
    auto merged = agent.run(
        "save_server",
        Json{{"name", " chat "}, {"server", {{"port", 4100}, {"websocket", {{"greeting", "hi"}}}, {"docs", "n"}}}});
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->summary, "Updated Chat");
    EXPECT_EQ(merged->result["created"], false);
    auto chat = ws.read_server(id);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->port, 4100);
    EXPECT_EQ(chat->kind, workspace::ServerKind::websocket);
    EXPECT_EQ(chat->websocket.greeting, "hi");
    auto reset = agent.run("save_server", Json{{"name", id}, {"server", {{"docs", nullptr}}}});
    ASSERT_TRUE(reset) << reset.error().message;
    chat = ws.read_server(id);
    EXPECT_EQ(chat->docs, "");
    EXPECT_EQ(chat->websocket.greeting, "hi");
    // A null inside a section removes that key alone.
    auto cleared = agent.run("save_server", Json{{"name", id}, {"server", {{"websocket", {{"greeting", nullptr}}}}}});
    ASSERT_TRUE(cleared) << cleared.error().message;
    chat = ws.read_server(id);
    EXPECT_EQ(chat->websocket.greeting, "");
    EXPECT_EQ(chat->port, 4100);

    // An HTTP mock: its routes are listed in the question and replaced whole by a patch.
    auto mock = agent.run("save_server", Json::parse(R"({"name":"Orders","server":{"http":{"routes":[
        {"path":"/a"},{"path":"/b"},{"path":"/c"}]}}})"));
    ASSERT_TRUE(mock) << mock.error().message;
    const auto orders = mock->result["id"].get<std::string>();
    auto patched =
        agent.run("save_server", Json::parse(R"({"name":"orders","server":{"http":{"routes":[{"path":"/z"}]}}})"));
    ASSERT_TRUE(patched) << patched.error().message;
    auto o = ws.read_server(orders);
    ASSERT_EQ(o->http.routes.size(), 1u);
    EXPECT_EQ(o->http.routes[0].path, "/z");
    EXPECT_EQ(o->port, 3000);

    // replace: the given object alone over a new definition, named after the argument.
    auto replaced = agent.run("save_server", Json{{"name", orders}, {"server", {{"kind", "tcp"}}}, {"replace", true}});
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(replaced->summary, "Updated " + orders);
    auto tcp = ws.read_server(replaced->result["id"].get<std::string>());
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->kind, workspace::ServerKind::tcp);
    EXPECT_TRUE(tcp->http.routes.empty());
    // A rename answers the new id.
    auto renamed = agent.run("save_server", Json{{"name", "Chat"}, {"server", {{"name", "Talk"}}}});
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(renamed->summary, "Updated Talk");
    EXPECT_EQ(ws.read_server(renamed->result["id"].get<std::string>())->name, "Talk");
}

TEST(SaveServerTool, RefusesBadDefinitionsBeforeAskingAndSavesNothing) {
    Fixture f;
    auto ws = open_ws(f);
    make_server(ws, R"({"name":"Orders","port":4000})");
    std::filesystem::create_directories(ws.root / "real");
    std::filesystem::create_directory_symlink(ws.root / "real", ws.root / "certs");
    Agent agent{f};
    struct Case {
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {R"({"name":"Orders","server":{"prot":4100}})",
         "server: unknown field `prot` (did you mean `port`?). Nothing was saved; the tool's input schema lists every "
         "field."},
        // An unknown key is refused whatever its value: a null would remove nothing.
        {R"({"name":"Orders","server":{"prot":null}})",
         "server: unknown field `prot` (did you mean `port`?). Nothing was saved; the tool's input schema lists every "
         "field."},
        {R"({"name":"Orders","server":{"http":{"proxyUrll":null}}})",
         "server: unknown field `http.proxyUrll` (did you mean `proxyUrl`?). Nothing was saved"},
        {R"({"name":"Orders","server":{"docs":null,"http":{"proxyUrl":null,"proxyUrll":null},"prot":null}})",
         "server: unknown fields `"},
        // A patch that cannot be read gives its reading error alone, unknown nulls or not.
        {R"({"name":"Orders","server":{"port":"80","prot":null}})",
         "server: invalid type: string \"80\", expected u16"},
        // Unknown keys with a value and with null are named together, in the agent's order.
        {R"({"name":"Orders","server":{"prot":null,"http":{"proxyUrll":null}}})",
         "server: unknown fields `prot` (did you mean `port`?), `http.proxyUrll`"},
        {R"({"name":"Orders","server":{"prot":4100,"hots":null}})",
         "server: unknown fields `prot` (did you mean `port`?), `hots` (did you mean `host`?). Nothing was saved"},
        {R"({"name":"New","server":{"kind":"ftp"}})",
         "server.kind: unknown kind \"ftp\" (http, websocket, socketio, sse, tcp, udp, dns, tcpProxy, mcp)"},
        {R"({"name":"New","server":{"kind":7}})",
         "server.kind: unknown kind 7 (http, websocket, socketio, sse, tcp, udp, dns, tcpProxy, mcp)"},
        {R"({"name":"Orders","server":{"kind":"ftp"}})", "server: "},
        {R"({"name":"  "})", "server.name is empty"},
        {R"({"name":"Orders","server":5})", "server must be an object"},
        {R"({"name":"Orders","server":[1]})", "server must be an object"},
        {R"({"name":"Orders","replace":null})", "Invalid arguments: "},
        {R"({"server":{}})", "Invalid arguments: "},
        {R"({"name":"Orders","server":{"http":{"routes":[{"path":"x"}]}}})",
         "http.routes[0].path must start with / (got \"x\")"},
        {R"({"name":"Relay","server":{"kind":"tcpProxy"}})", "proxy.target is empty (host:port to relay to)"},
        {R"({"name":"Orders","server":{"http":{"routes":[{"path":"/a","status":600}]}}})",
         "http.routes[0].status must be 100-599 (got 600)"},
        {R"({"name":"Orders","server":{"http":{"routes":[{"path":"/a","faultPercent":101}]}}})",
         "http.routes[0].faultPercent must be 0-100"},
        {R"({"name":"Orders","server":{"websocket":{"rules":[{"close":5000}]}}})",
         "websocket.rules[0].close must be 1000 or 3000-4999 (got 5000)"},
        {R"({"name":"Orders","server":{"websocket":{"schedule":[{"message":"m","everyMs":9}]}}})",
         "websocket.schedule[0].everyMs must be at least 10"},
        {R"({"name":"Orders","server":{"tls":{"enabled":true,"certPath":"/etc/ssl/c.pem","keyPath":"k.pem"}}})",
         "tls.certPath must be a path inside the workspace folder, relative to it (no .. or links)"},
        {R"({"name":"Orders","server":{"tls":{"enabled":true,"certPath":"c.pem","keyPath":"../k.pem"}}})",
         "tls.keyPath must be a path inside the workspace folder, relative to it (no .. or links)"},
        {R"({"name":"Orders","server":{"tls":{"enabled":true,"certPath":"certs/c.pem","keyPath":"k.pem"}}})",
         "tls.certPath: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto out = agent.run("save_server", Json::parse(c.args));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
    }
    EXPECT_EQ(confirms(f), 0u);
    ASSERT_EQ(ws.list_servers().size(), 1u);
    EXPECT_EQ(ws.read_server(ws.list_servers()[0].id)->port, 4000);

    // TLS files inside the workspace pass the checks; the question holds the address line and the
    // route count alone.
    auto out = agent.start(
        "save_server",
        Json::parse(
            R"({"name":"Orders","server":{"tls":{"enabled":true,"certPath":"tls/c.pem","keyPath":"tls/k.pem"}}})"));
    EXPECT_EQ(answer(f, 0, false)["items"], Json::array({"Http on 127.0.0.1:4000", "0 routes"}));
    EXPECT_EQ(finish(out).error().message, kDeclined);

    // The last values the checks allow reach the question.
    auto edge = agent.start("save_server", Json::parse(R"({"name":"Orders","server":{
        "http":{"routes":[{"path":"/a","status":599,"faultPercent":100}]},
        "websocket":{"rules":[{"close":4999}],"schedule":[{"message":"m","everyMs":10}]}}})"));
    EXPECT_EQ(answer(f, 1, false)["items"], Json::array({"Http on 127.0.0.1:4000", "1 route"}));
    EXPECT_EQ(finish(edge).error().message, kDeclined);
}

// A running mock takes a change of its routes at once; a new fallback proxy is never handed to it
// in silence: the question shows it and the running server keeps answering as before.
TEST(SaveServerTool, RunningServerTakesRoutesButNotANewForwardTarget) {
    Fixture f;
    auto ws = open_ws(f);
    const auto port = testsupport::free_port();
    const auto id = make_server(
        ws, fmt::format(R"({{"name":"Live","port":{},"http":{{"routes":[{{"path":"/a","body":"one"}}]}}}})", port));
    auto def = ws.read_server(id);
    auto started = f.call("server.start", Json{{"id", id}, {"server", def->to_value()}});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(curl(fmt::format("http://127.0.0.1:{}/a", port)), "one");
    Agent agent{f};

    auto routes = agent.start(
        "save_server", Json::parse(R"({"name":"live","server":{"http":{"routes":[{"path":"/a","body":"two"}]}}})"));
    answer(f, 0, true);
    auto took = finish(routes);
    ASSERT_TRUE(took) << took.error().message;
    EXPECT_EQ(took->result["running"], (Json{{"url", (*started)["url"]}, {"applied", true}}));
    EXPECT_FALSE(took->result.contains("hint"));
    EXPECT_EQ(curl(fmt::format("http://127.0.0.1:{}/a", port)), "two");

    auto forward = agent.start(
        "save_server",
        Json::parse(R"({"name":"Live","server":{"http":{"fallback":"proxy","proxyUrl":" http://127.0.0.1:9/ "}}})"));
    EXPECT_EQ(answer(f, 1, true)["items"], Json::array({fmt::format("Http on 127.0.0.1:{}", port), "1 route",
                                                        "Forwards requests no route matches to http://127.0.0.1:9/"}));
    auto kept = finish(forward);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->result["running"]["applied"], false);
    EXPECT_NE(kept->result["hint"].get<std::string>().find("stop_server and start_server"), std::string::npos);
    EXPECT_EQ(curl_status(fmt::format("http://127.0.0.1:{}/elsewhere", port)), "404");
    // The saved file holds the change, and the next start shows the target to the user.
    EXPECT_EQ(ws.read_server(id)->http.fallback, workspace::MockFallback::proxy);
    ASSERT_TRUE(agent.run("stop_server", Json{{"name", "Live"}}));
    auto restart = agent.start("start_server", Json{{"name", "Live"}});
    EXPECT_EQ(answer(f, 2, false)["items"], Json::array({fmt::format("Http on 127.0.0.1, port {}", port),
                                                         "Forwards requests no route matches to http://127.0.0.1:9/"}));
    EXPECT_EQ(finish(restart).error().message, kDeclined);
}

// The relay, driven by socat: a new target is shown to the user, never handed to the running
// relay, which keeps relaying to the old one.
TEST(SaveServerTool, RunningRelayKeepsItsTargetUntilTheUserStartsItAgain) {
    const auto socat = testsupport::find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is not installed";
    Fixture f;
    auto ws = open_ws(f);
    const auto a = testsupport::free_port();
    const auto b = testsupport::free_port();
    testsupport::Child peer_a(
        {socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", a), "SYSTEM:echo from-a"});
    testsupport::Child peer_b(
        {socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", b), "SYSTEM:echo from-b"});
    ASSERT_TRUE(testsupport::wait_for_port(a, std::chrono::seconds(60)));
    ASSERT_TRUE(testsupport::wait_for_port(b, std::chrono::seconds(60)));
    const auto relay_port = testsupport::free_port();
    const auto id = make_server(
        ws, fmt::format(R"({{"name":"Relay","kind":"tcpProxy","port":{},"proxy":{{"target":"127.0.0.1:{}"}}}})",
                        relay_port, a));
    auto started = f.call("server.start", Json{{"id", id}, {"server", ws.read_server(id)->to_value()}});
    ASSERT_TRUE(started) << started.error().message;
    const auto through_relay = [&] {
        return output_of(fmt::format("{} -T 30 - TCP:127.0.0.1:{} </dev/null 2>/dev/null", socat, relay_port));
    };
    ASSERT_EQ(through_relay(), "from-a\n");
    Agent agent{f};

    auto out = agent.start(
        "save_server", Json{{"name", "relay"}, {"server", {{"proxy", {{"target", fmt::format("127.0.0.1:{}", b)}}}}}});
    EXPECT_EQ(answer(f, 0, true)["items"], Json::array({fmt::format("TcpProxy on 127.0.0.1:{}", relay_port),
                                                        fmt::format("Relays every connection to 127.0.0.1:{}", b)}));
    auto saved = finish(out);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->result["running"]["applied"], false);
    EXPECT_TRUE(saved->result.contains("hint"));
    EXPECT_EQ(through_relay(), "from-a\n");
    EXPECT_EQ(ws.read_server(id)->proxy.target, fmt::format("127.0.0.1:{}", b));

    // A later change of something else still does not slip the saved target in: the relay is
    // compared with what it serves, not with the file.
    auto delay = agent.start("save_server", Json{{"name", "Relay"}, {"server", {{"proxy", {{"delayMs", 1}}}}}});
    answer(f, 1, true);
    auto later = finish(delay);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(later->result["running"]["applied"], false);
    EXPECT_EQ(through_relay(), "from-a\n");

    // Back on the target it serves, a fault setting is taken at once.
    auto back = agent.start(
        "save_server", Json{{"name", "Relay"}, {"server", {{"proxy", {{"target", fmt::format("127.0.0.1:{}", a)}}}}}});
    answer(f, 2, true);
    auto same = finish(back);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(same->result["running"]["applied"], true);
    EXPECT_FALSE(same->result.contains("hint"));
    EXPECT_EQ(through_relay(), "from-a\n");
}

// An auto-start server an agent saved does not start when the workspace opens again, until the
// user started it once.
TEST(SaveServerTool, AgentsAutoStartServerWaitsForTheUser) {
    Fixture f;
    auto ws = open_ws(f);
    allow_changes(f);
    Agent agent{f};
    const auto port = testsupport::free_port();
    auto saved = agent.run("save_server", Json{{"name", "Auto"}, {"server", {{"autoStart", true}, {"port", port}}}});
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto auto_started = f.call("server.autoStart");
    ASSERT_TRUE(auto_started) << auto_started.error().message;
    EXPECT_EQ((*auto_started)["started"], Json::array());
    ASSERT_EQ((*auto_started)["errors"].size(), 1u);
    EXPECT_NE((*auto_started)["errors"][0].get<std::string>().find("not started automatically"), std::string::npos);
    // The agent's own start leaves no trust behind either.
    auto start = agent.start("start_server", Json{{"name", "Auto"}});
    answer(f, 0, true);
    ASSERT_TRUE(finish(start));
    ASSERT_TRUE(agent.run("stop_server", Json{{"name", "Auto"}}));
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto again = f.call("server.autoStart");
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["started"], Json::array());
}

// An MCP mock saved and started by the tools answers an MCP client's initialize and tools/list.
TEST(SaveServerTool, McpMockSavedAndStartedAnswersOverHttp) {
    Fixture f;
    open_ws(f);
    allow_changes(f);
    Agent agent{f};
    auto saved = agent.run("save_server", Json::parse(R"({"name":"Tools","server":{"kind":"mcp","port":0,
        "mcp":{"tools":[{"name":"add","description":"Adds","result":"3"}]}}})"));
    ASSERT_TRUE(saved) << saved.error().message;
    auto start = agent.start("start_server", Json{{"name", "tools"}});
    EXPECT_EQ(answer(f, 0, true)["items"], Json::array({"Mcp on 127.0.0.1, any free port"}));
    auto started = finish(start);
    ASSERT_TRUE(started) << started.error().message;
    const auto port = started->result["port"].get<std::uint16_t>();
    const auto post = [&](const std::string& body) {
        return output_of(
            fmt::format("curl -s --max-time 30 -X POST -H 'Content-Type: application/json' "
                        "-H 'Accept: application/json, text/event-stream' -d '{}' http://127.0.0.1:{}/mcp",
                        body, port));
    };
    const auto init = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                           R"("capabilities":{},"clientInfo":{"name":"curl","version":"1"}}})");
    EXPECT_NE(init.find("\"Tools\""), std::string::npos) << init;
    const auto tools = post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    EXPECT_NE(tools.find("\"add\""), std::string::npos) << tools;
    ASSERT_TRUE(agent.run("stop_server", Json{{"name", "Tools"}}));
}

TEST(ListAndReadServerTools, ShowSavedServersAndWhichRun) {
    Fixture f;
    Agent agent{f};
    auto ws = open_ws(f);
    auto empty = agent.run("list_servers", Json::object());
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->summary, "0 servers");
    EXPECT_EQ(empty->result, (Json{{"servers", Json::array()}}));

    const auto port = testsupport::free_port();
    const auto http =
        make_server(ws, fmt::format(R"({{"name":"Shop","port":{},"http":{{"routes":[{{"path":"/a"}}]}}}})", port));
    const auto chat = make_server(ws, R"({"name":"Chat","kind":"websocket","host":"0.0.0.0","port":3001})");
    std::ofstream(ws.root / "servers" / "broken.yaml") << "name: [unclosed";
    auto started = f.call("server.start", Json{{"id", http}, {"server", ws.read_server(http)->to_value()}});
    ASSERT_TRUE(started) << started.error().message;
    // A server of the same id running from another folder is not this workspace's.
    auto listed = agent.run("list_servers", nullptr);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->summary, "3 servers");
    const auto& items = listed->result["servers"];
    Json by_name = Json::object();
    for (const auto& i : items) by_name[i["name"].get<std::string>()] = i;
    EXPECT_EQ(by_name["Shop"], (Json{{"name", "Shop"},
                                     {"kind", "http"},
                                     {"port", port},
                                     {"running", {{"url", (*started)["url"]}, {"runId", (*started)["runId"]}}},
                                     {"host", "127.0.0.1"},
                                     {"routes", 1}}));
    EXPECT_EQ(
        by_name["Chat"],
        (Json{{"name", "Chat"}, {"kind", "websocket"}, {"port", 3001}, {"running", nullptr}, {"host", "0.0.0.0"}}));
    ASSERT_TRUE(by_name.contains("broken"));
    EXPECT_EQ(by_name["broken"]["kind"], "http");
    EXPECT_EQ(by_name["broken"]["port"], 0);
    EXPECT_FALSE(by_name["broken"].contains("host"));
    EXPECT_TRUE(by_name["broken"]["error"].is_string());

    auto extra = agent.run("read_server", Json{{"name", " SHOP "}, {"extra", true}});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().message, "Invalid arguments: unknown field `extra`");
    auto read = agent.run("read_server", Json{{"name", " SHOP "}});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->summary, "Shop");
    EXPECT_EQ(read->result["id"], http);
    EXPECT_EQ(read->result["server"], ws.read_server(http)->to_value());
    EXPECT_EQ(read->result["running"]["runId"], (*started)["runId"]);
    EXPECT_EQ(read->target, session::OpenTarget{session::TargetServer{http}});
    auto by_id = agent.run("read_server", Json{{"name", chat}});
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->result["running"], nullptr);
    auto missing = agent.run("read_server", Json{{"name", " nope "}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Server ' nope ' not found (list_servers)");
    auto no_name = agent.run("read_server", Json::object());
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().message, "Invalid arguments: missing field `name`");
}

TEST(StartServerTool, AsksWithWhereItListensAndMarksOnlyTheAnyAddressesAsExposed) {
    Fixture f;
    auto ws = open_ws(f);
    Agent agent{f};
    struct Case {
        const char* def;
        std::vector<std::string> items;
        bool danger;
    };
    const std::string exposed = "Other devices on the network can reach it.";
    const Case cases[] = {
        {R"({"name":"A","host":"127.0.0.1","port":4000})", {"Http on 127.0.0.1, port 4000"}, false},
        {R"({"name":"B","host":" 0.0.0.0 ","port":0})", {"Http on  0.0.0.0 , any free port", exposed}, true},
        // One address is not every interface: not marked.
        {R"({"name":"C","host":"192.168.77.1","port":1})", {"Http on 192.168.77.1, port 1"}, false},
        {R"({"name":"D","host":"::","port":1})", {"Http on ::, port 1", exposed}, true},
        {R"({"name":"D2","host":"[::]","port":1})", {"Http on [::], port 1", exposed}, true},
        {R"({"name":"E","host":"::1","port":1})", {"Http on ::1, port 1"}, false},
        {R"({"name":"F","kind":"tcpProxy","port":9100,"proxy":{"target":" db.internal:5432 "}})",
         {"TcpProxy on 127.0.0.1, port 9100", "Relays every connection to db.internal:5432"},
         false},
        {R"({"name":"G","http":{"fallback":"proxy","proxyUrl":"http://localhost:8080"},"port":2})",
         {"Http on 127.0.0.1, port 2", "Forwards requests no route matches to http://localhost:8080"},
         false},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.def);
        const auto name = Json::parse(c.def)["name"].get<std::string>();
        make_server(ws, c.def);
        auto out = agent.start("start_server", Json{{"name", name}});
        const auto asked = answer(f, seen++, false);
        EXPECT_EQ(asked["items"], Json(c.items));
        EXPECT_EQ(asked["danger"], c.danger);
        EXPECT_EQ(asked["message"], "Claude Code wants to start a server:");
        auto declined = finish(out);
        ASSERT_FALSE(declined);
        EXPECT_EQ(declined.error().message, kDeclined);
    }
    EXPECT_EQ(f.call("server.running").value(), Json::array());

    auto missing = agent.run("start_server", Json{{"name", "Nope"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Server 'Nope' not found (list_servers)");
    auto bad_port = agent.run("start_server", Json{{"name", "A"}, {"port", -1}});
    ASSERT_FALSE(bad_port);
    EXPECT_TRUE(bad_port.error().message.starts_with("Invalid arguments: "));
}

// A relay's target is a host the agent sends to: under "ask" it is asked about after the start
// itself, a refusal starts nothing, and the approved relay reaches it.
TEST(StartServerTool, ARelaysTargetIsAskedAboutLikeARequestsHost) {
    const auto socat = testsupport::find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is not installed";
    Fixture f;
    auto ws = open_ws(f);
    auto settings = f.api->settings_snapshot();
    settings.agents.traffic = workspace::FileAccessPolicy::ask;
    f.api->set_settings(std::move(settings));
    const auto target = testsupport::free_port();
    testsupport::Child peer(
        {socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", target), "SYSTEM:echo relayed"});
    ASSERT_TRUE(testsupport::wait_for_port(target, std::chrono::seconds(60)));
    const auto relay_port = testsupport::free_port();
    make_server(ws, fmt::format(R"({{"name":"Relay","kind":"tcpProxy","port":{},"proxy":{{"target":"127.0.0.1:{}"}}}})",
                                relay_port, target));
    Agent agent{f};

    auto declined = agent.start("start_server", Json{{"name", "Relay"}});
    EXPECT_EQ(answer(f, 0, true)["title"], "Start \u201cRelay\u201d?");
    const auto asked = answer(f, 1, false);
    EXPECT_EQ(asked["title"], "Forward traffic from \u201cRelay\u201d?");
    EXPECT_EQ(asked["kind"], "traffic");
    EXPECT_EQ(asked["items"], Json::array({"127.0.0.1"}));
    auto refused = finish(declined);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kDeclined);
    EXPECT_EQ(f.call("server.running").value(), Json::array());
    EXPECT_FALSE(listening_on("127.0.0.1", relay_port));

    auto approved = agent.start("start_server", Json{{"name", "Relay"}});
    answer(f, 2, true);
    answer(f, 3, true);
    auto started = finish(approved);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(output_of(fmt::format("{} -T 30 - TCP:127.0.0.1:{} </dev/null 2>/dev/null", socat, relay_port)),
              "relayed\n");
    // Allowed once, not for the session: the next start asks again.
    EXPECT_FALSE(agent.session->grants_copy().approved_hosts.contains("127.0.0.1"));
    auto stopped = agent.run("stop_server", Json{{"name", "Relay"}});
    EXPECT_TRUE(stopped) << stopped.error().message;
}

// A server the user started stops as one the agent started does: with no question.
TEST(StopServerTool, TheUsersOwnServerStopsWithNoQuestion) {
    Fixture f;
    auto ws = open_ws(f);
    const auto port = testsupport::free_port();
    const auto id = make_server(
        ws, fmt::format(R"({{"name":"Mine","port":{},"http":{{"routes":[{{"path":"/a","body":"one"}}]}}}})", port));
    auto def = ws.read_server(id);
    ASSERT_TRUE(f.call("server.start", Json{{"id", id}, {"server", def->to_value()}}));
    ASSERT_EQ(curl(fmt::format("http://127.0.0.1:{}/a", port)), "one");
    Agent agent{f};
    auto stopped = agent.run("stop_server", Json{{"name", "mine"}});
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(stopped->result, (Json{{"stopped", "Mine"}}));
    EXPECT_EQ(stopped->summary, "Stopped");
    EXPECT_EQ(f.call("server.running").value(), Json::array());
    EXPECT_EQ(confirms(f), 0u);
}

// A port held by another program: the error says so and offers port 0, unless port 0 was asked.
TEST(StartServerTool, TakenPortOffersAnyFreePortAndTheSavedPortStays) {
    const auto socat = testsupport::find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is not installed";
    Fixture f;
    auto ws = open_ws(f);
    Agent agent{f};
    const auto busy = testsupport::free_port();
    testsupport::Child holder({socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", busy), "SYSTEM:true"});
    ASSERT_TRUE(testsupport::wait_for_port(busy, std::chrono::seconds(60)));
    make_server(ws, fmt::format(R"({{"name":"Held","port":{}}})", busy));

    auto out = agent.start("start_server", Json{{"name", "held"}});
    answer(f, 0, true);
    auto taken = finish(out);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, ToolErrorKind::Invalid);
    EXPECT_TRUE(taken.error().message.starts_with(fmt::format("Port {} is already in use by ", busy)))
        << taken.error().message;
    EXPECT_TRUE(taken.error().message.ends_with(" Call start_server with port: 0 to take any free port."))
        << taken.error().message;

    // Another port for this run only: the saved file keeps its port.
    const auto other = testsupport::free_port();
    auto moved = agent.start("start_server", Json{{"name", "Held"}, {"port", other}});
    EXPECT_EQ(answer(f, 1, true)["items"], Json::array({fmt::format("Http on 127.0.0.1, port {}", other)}));
    auto started = finish(moved);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(started->result["port"], other);
    EXPECT_TRUE(listening_on("127.0.0.1", other));
    EXPECT_EQ(ws.list_servers()[0].port, busy);
    auto stopped = agent.run("stop_server", Json{{"name", ws.list_servers()[0].id}});
    ASSERT_TRUE(stopped) << stopped.error().message;
}

}  // namespace server_tools_tests
}  // namespace tavrel::api::agents
