// The server commands through the rpc entry: every kind started with "server.start" and driven by
// a real client on 127.0.0.1 (curl, socat, kdig, python3-websockets), its traffic log, stats and
// stop events; the saved definitions with their trust; sends, updates and the start's refusals
// (a port held by nginx among them).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>

#include "api/server/registry.hpp"
#include "api/events/event.hpp"
#include "api/server/server_domain.hpp"
#include "api/tests/server/server_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/json_map.hpp"

namespace tavrel::api::server_testing {
namespace {

Json def(std::string name, std::string kind, Json extra = Json::object()) {
    Json d{{"name", std::move(name)}, {"kind", std::move(kind)}, {"host", "127.0.0.1"}, {"port", 0}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

bool have(const char* program) { return !testsupport::find_program(program).empty(); }

struct KindCase {
    std::string kind;
    Json extra;
    std::vector<const char*> needs;
    // The client's command line for the server's URL and port, and what its output must hold.
    std::function<std::string(const std::string& url, std::uint16_t port)> client;
    std::string expected;
};

TEST(ServerCommands, EveryKindStartsAnswersItsClientLogsAndStops) {
    ServerFixture f;
    // The relay's target: socat echoing what it gets.
    const auto echo_port = testsupport::free_port();
    testsupport::Child echo;
    if (have("socat")) {
        echo = testsupport::Child({testsupport::find_program("socat"),
                                   fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", echo_port), "PIPE"});
        ASSERT_TRUE(testsupport::wait_for_port(echo_port));
    }
    const std::string ws_client =
        "/usr/bin/python3 -c \"import asyncio,sys,websockets\n"
        "async def m():\n"
        "  async with websockets.connect(sys.argv[1]) as w:\n"
        "    await w.send('hello'); print(await w.recv())\n"
        "asyncio.run(m())\" ";
    const std::vector<KindCase> cases = {
        {"http",
         Json{{"http",
               {{"routes",
                 Json::array({{{"method", "GET"}, {"path", "/hello"}, {"status", 200}, {"body", "hi there"}}})}}}},
         {"curl"},
         [](const std::string& url, std::uint16_t) { return "curl -s --max-time 10 " + url + "/hello"; },
         "hi there"},
        {"sse",
         Json{{"sse", {{"events", Json::array({{{"event", "tick"}, {"data", "one"}}})}, {"closeAfterLast", true}}}},
         {"curl"},
         [](const std::string& url, std::uint16_t) { return "curl -sN --max-time 10 " + url + "/events"; },
         "event: tick"},
        {"websocket",
         Json::object(),
         {"python3"},
         [ws_client](const std::string& url, std::uint16_t) { return "timeout 20 " + ws_client + url + "/"; },
         "hello"},
        {"tcp",
         Json::object(),
         {"socat"},
         [](const std::string&, std::uint16_t port) {
             return fmt::format("printf hello | timeout 10 socat -t2 - TCP:127.0.0.1:{}", port);
         },
         "hello"},
        {"udp",
         Json::object(),
         {"socat"},
         [](const std::string&, std::uint16_t port) {
             return fmt::format("printf hello | timeout 10 socat -t2 - UDP:127.0.0.1:{}", port);
         },
         "hello"},
        {"dns",
         Json{
             {"dns",
              {{"records", Json::array({{{"name", "api.test"}, {"type", "A"}, {"value", "10.1.2.3"}, {"ttl", 60}}})}}}},
         {"kdig"},
         [](const std::string&, std::uint16_t port) {
             return fmt::format("timeout 10 kdig @127.0.0.1 -p {} api.test A +short +retry=3", port);
         },
         "10.1.2.3"},
        {"mcp",
         Json::object(),
         {"curl"},
         [](const std::string& url, std::uint16_t) {
             return "curl -s --max-time 10 -H 'Content-Type: application/json' -H 'Accept: application/json, "
                    "text/event-stream' -d '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{"
                    "\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":"
                    "\"1\"}}}' " +
                    url;
         },
         "serverInfo"},
        {"socketio",
         Json::object(),
         {"curl"},
         [](const std::string& url, std::uint16_t) {
             return "curl -s --max-time 10 '" + url + "/socket.io/?EIO=4&transport=polling'";
         },
         "\"sid\""},
        {"tcpProxy",
         Json{{"proxy", {{"target", fmt::format("127.0.0.1:{}", echo_port)}}}},
         {"socat"},
         [](const std::string&, std::uint16_t port) {
             return fmt::format("printf relayed | timeout 10 socat -t2 - TCP:127.0.0.1:{}", port);
         },
         "relayed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        bool missing = false;
        for (const auto* p : c.needs) missing = missing || !have(p);
        if (missing) continue;
        const auto id = f.ok("server.create", Json{{"server", def("The " + c.kind, c.kind, c.extra)}, {"other", 1}});
        ASSERT_TRUE(id.is_string());
        const auto started = f.ok("server.start", Json{{"id", id}, {"server", f.ok("server.read", Json{{"id", id}})}});
        ASSERT_TRUE(started.is_object());
        const std::string run_id = started["runId"];
        EXPECT_EQ(run_id.size(), 36u);
        EXPECT_EQ(run_id[14], '4');
        EXPECT_EQ(started["serverId"], id);
        EXPECT_EQ(started["workspaceName"], "Shop");
        const std::string url = started["url"];
        const auto port = started["port"].get<std::uint16_t>();
        ASSERT_NE(port, 0);
        EXPECT_NE(url.find(fmt::format(":{}", port)), std::string::npos) << url;
        if (c.kind == "mcp") EXPECT_TRUE(url.ends_with("/mcp")) << url;

        const auto out = run(c.client(url, port) + " 2>&1");
        EXPECT_NE(out.text.find(c.expected), std::string::npos) << out.text;

        // The log has the exchange, and the counters reached the front end. An event stream and a
        // Socket.IO polling handshake take no payload from their client: their client shows in the
        // connections counted.
        const auto log = f.log_until(run_id, [](const Json& l) { return !l.empty(); });
        EXPECT_FALSE(log.empty());
        const std::string counted = c.kind == "sse" || c.kind == "socketio" ? "connectionsTotal" : "bytesIn";
        auto seen =
            f.events->wait(run_id, [&](const Json& e) { return e["type"] == "stats" && e["stats"][counted] > 0; });
        EXPECT_TRUE(EventLog::has(seen, "traffic"));
        EXPECT_TRUE(EventLog::has(seen, "stats"));

        EXPECT_EQ(f.ok("server.running").size(), 1u);
        EXPECT_TRUE(f.ok("server.stop", Json{{"runId", run_id}}).is_null());
        seen = f.events->wait(run_id, [](const Json& e) { return e["type"] == "stopped"; });
        EXPECT_TRUE(EventLog::has(seen, "stopped"));
        EXPECT_EQ(f.error("server.log", Json{{"runId", run_id}}), "notFound: The server is not running");
        EXPECT_EQ(f.error("server.stop", Json{{"runId", run_id}}), "notFound: The server is not running");
        EXPECT_EQ(f.ok("server.running"), Json::array());
    }
}

// Starts with the workspace asked for at once (two windows, or a window reading its workspace
// again while the first pass still runs) start each server once and report nothing about it.
TEST(ServerCommands, StartsWithTheWorkspaceAskedForAtOnceStartEachServerOnce) {
    ServerFixture f;
    auto mock = def("Mock", "http");
    mock["autoStart"] = true;
    mock["port"] = testsupport::free_port();
    const std::string id = f.ok("server.create", Json::array({mock}));
    // A server changed outside the program is reported by every pass.
    auto changed = def("Changed", "http");
    changed["autoStart"] = true;
    const std::string changed_id = f.ok("server.create", Json::array({changed}));
    std::ofstream(f.root / "servers" / (changed_id + ".yaml"), std::ios::app) << "docs: changed outside\n";
    std::vector<std::future<ApiResult>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(f.runtime.io()),
                                              rpc(f.api, "server.autoStart", nullptr), boost::asio::use_future));
    std::size_t started = 0;
    for (auto& call : calls) {
        auto result = call.get();
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ((*result)["errors"].size(), 1u) << result->dump();
        EXPECT_TRUE((*result)["errors"][0].get<std::string>().starts_with("Changed: not started automatically"))
            << result->dump();
        started += (*result)["started"].size();
    }
    EXPECT_EQ(started, 1u);
    const auto running = f.ok("server.running");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["serverId"], id);
}

TEST(ServerCommands, SavedServersKeepTheirTrustAndOnlyTrustedOnesStartWithTheWorkspace) {
    ServerFixture f;
    EXPECT_EQ(f.ok("server.autoStart"), (Json{{"started", Json::array()}, {"errors", Json::array()}}));
    auto mock = def("Mock", "http");
    mock["autoStart"] = true;
    const std::string id = f.ok("server.create", Json::array({mock}));
    EXPECT_EQ(f.error("server.create", Json::array()),
              "invalidInput: Invalid parameters: invalid length 0, expected struct P with 1 element");

    // A file broken outside the program is listed with its error.
    std::ofstream(f.root / "servers" / "broken.yaml") << "name: [unclosed";
    const auto listed = f.ok("server.list");
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& node : listed) EXPECT_EQ(node.contains("error"), node["id"] == "broken") << node.dump();

    // A copy is not trusted until it is started or saved in the program.
    const std::string copy = f.ok("server.duplicate", Json{{"id", id}});
    auto copy_def = f.ok("server.read", Json{{"id", copy}});
    copy_def["autoStart"] = true;
    EXPECT_EQ(f.ok("server.save", Json{{"id", copy}, {"server", copy_def}}), copy);  // saving trusts it
    std::ofstream(f.root / "servers" / (copy + ".yaml"), std::ios::app) << "docs: changed outside\n";
    auto result = f.ok("server.autoStart");
    ASSERT_EQ(result["started"].size(), 1u) << result.dump();
    EXPECT_EQ(result["started"][0]["serverId"], id);
    ASSERT_EQ(result["errors"].size(), 1u) << result.dump();
    EXPECT_EQ(result["errors"][0],
              "Mock copy: not started automatically because it is new or was changed outside Tavrel "
              "(e.g. by a Git pull). Start it once to let it start with the workspace.");
    // Running already: not started twice, nothing reported for it.
    result = f.ok("server.autoStart");
    EXPECT_EQ(result["started"], Json::array());
    EXPECT_EQ(result["errors"].size(), 1u);
    EXPECT_EQ(f.error("server.start", Json{{"id", id}, {"server", mock}}), "invalidInput: 'Mock' is already running");

    // A rename moves the trust to the new id; the running instance follows the saved definition.
    const std::string run_id = f.ok("server.running")[0]["runId"];
    auto renamed = mock;
    renamed["name"] = "Renamed";
    renamed["http"] = Json{{"routes", Json::array({{{"method", "GET"}, {"path", "/new"}, {"status", 201}}})}};
    const std::string new_id = f.ok("server.save", Json{{"id", id}, {"server", renamed}});
    EXPECT_NE(new_id, id);
    auto running = f.ok("server.running");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["serverId"], new_id);
    EXPECT_EQ(running[0]["name"], "Renamed");
    const std::string url = running[0]["url"];
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/new").text, "201");
    const auto trust = workspace::json_map_from_str(f.slurp_data("trusted-servers.json"));
    ASSERT_TRUE(trust.has_value());
    bool old_key = false, new_key = false;
    for (const auto& [key, fingerprints] : *trust) {
        old_key = old_key || key.ends_with("/" + id);
        new_key = new_key || (key.ends_with("/" + new_id) && fingerprints.size() == 1 && fingerprints[0].size() == 64);
    }
    EXPECT_FALSE(old_key);
    EXPECT_TRUE(new_key);

    // A save the running server cannot take without a restart keeps it as it was; the save does
    // not say whether the running server took it.
    auto moved = renamed;
    moved["port"] = 1;
    EXPECT_EQ(f.ok("server.update", Json{{"runId", run_id}, {"server", moved}}), (Json{{"applied", false}}));
    EXPECT_EQ(f.ok("server.save", Json{{"id", new_id}, {"server", moved}}), new_id);
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/new").text, "201");
    const auto log = f.ok("server.log", Json{{"runId", run_id}});
    EXPECT_FALSE(ServerFixture::any_summary(log, "Saved")) << log.dump();
    EXPECT_TRUE(f.ok("server.clearLog", Json{{"runId", run_id}}).is_null());
    EXPECT_EQ(f.ok("server.log", Json{{"runId", run_id}}), Json::array());

    // Deleting a running server stops it first, and forgets its trust.
    EXPECT_TRUE(f.ok("server.delete", Json{{"id", new_id}}).is_null());
    EXPECT_EQ(f.ok("server.running"), Json::array());
    EXPECT_EQ(f.error("server.read", Json{{"id", new_id}}), fmt::format("notFound: Server '{}' not found", new_id));
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 5 " + url + "/new").text, "000");
}

// A host typed with spaces around it binds without them; the running server's record keeps the
// host as the definition has it.
TEST(ServerCommands, TheRunningRecordKeepsTheHostAsTyped) {
    ServerFixture f;
    for (const char* typed : {" 127.0.0.1 ", "\t127.0.0.1", "127.0.0.1"}) {
        SCOPED_TRACE(typed);
        const auto spaced = def("Spaced", "http", {{"host", typed}});
        const std::string id = f.ok("server.create", Json::array({spaced}));
        const auto started = f.ok("server.start", Json{{"id", id}, {"server", spaced}});
        EXPECT_EQ(started["host"], typed) << started.dump();
        const auto running = f.ok("server.running");
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0]["host"], typed);
        const std::string url = started["url"];
        EXPECT_NE(run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/").text, "000");
        EXPECT_TRUE(f.ok("server.stop", Json{{"runId", started["runId"]}}).is_null());
        EXPECT_TRUE(f.ok("server.delete", Json{{"id", id}}).is_null());
    }
}

TEST(ServerCommands, SendsReachEveryClientOrTheChosenOne) {
    if (!have("python3")) GTEST_SKIP() << "python3 is missing";
    ServerFixture f;
    auto ws = def("Chat", "websocket");
    ws["websocket"] = Json{{"mode", "manual"}};
    const std::string id = f.ok("server.create", Json{{"server", ws}});
    const auto started = f.ok("server.start", Json{{"id", id}, {"server", ws}});
    const std::string run_id = started["runId"];
    EXPECT_EQ(f.error("server.send", Json{{"runId", run_id}, {"message", {{"type", "text"}, {"text", "x"}}}}),
              "invalidInput: No client is connected");
    const auto out = f.dir / "clients.txt";
    testsupport::Child clients({"/usr/bin/python3", "-c",
                                "import asyncio,sys,websockets\n"
                                "async def one(u):\n"
                                "  async with websockets.connect(u) as w:\n"
                                "    print(await w.recv(), flush=True)\n"
                                "async def m():\n"
                                "  await asyncio.wait_for(asyncio.gather(one(sys.argv[1]), one(sys.argv[1])), 30)\n"
                                "asyncio.run(m())",
                                started["url"].get<std::string>() + "/"},
                               out);
    // Polled, not woken by the connection's event: the count goes up as the handshake ends, a
    // moment before the connection takes sends.
    Json running;
    testsupport::eventually(
        [&] {
            running = f.ok("server.running");
            return running[0]["stats"]["connectionsOpen"] == 2;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20));
    ASSERT_EQ(running[0]["stats"]["connectionsOpen"], 2) << running.dump();
    EXPECT_EQ(f.ok("server.send",
                   Json{{"runId", run_id}, {"conn", nullptr}, {"message", {{"type", "text"}, {"text", "to all"}}}}),
              2);
    EXPECT_EQ(
        f.error("server.send", Json{{"runId", run_id}, {"conn", 99}, {"message", {{"type", "text"}, {"text", "x"}}}}),
        "invalidInput: Connection #99 is closed");
    EXPECT_EQ(f.error("server.send", Json{{"runId", run_id}, {"message", {{"kind", "text"}}}}),
              "invalidInput: Invalid parameters: missing field `type`");
    EXPECT_EQ(f.error("server.send", Json{{"runId", "nope"}, {"message", {{"type", "text"}, {"text", "x"}}}}),
              "notFound: The server is not running");
    EXPECT_TRUE(f.ok("server.disconnect", Json{{"runId", run_id}, {"conn", 12345}}).is_null());
    f.until([&] { return f.slurp_file(out).size() >= 14; });
    EXPECT_EQ(f.slurp_file(out), "to all\nto all\n");
}

TEST(ServerCommands, AStartThatCannotHappenSaysWhy) {
    ServerFixture f;
    struct Case {
        Json server;
        std::string error;
    };
    const auto busy = testsupport::free_port();
    const std::vector<Case> cases = {
        {def("Blank", "http", {{"host", "   "}}), "server: Enter an address to listen on (127.0.0.1 or 0.0.0.0)"},
        {def("Secure UDP", "udp", {{"tls", {{"enabled", true}}}}),
         "server: TLS is not available for this kind of server"},
        {def("Secure DNS", "dns", {{"tls", {{"enabled", true}}}}),
         "server: TLS is not available for this kind of server"},
        {def("Secure relay", "tcpProxy", {{"tls", {{"enabled", true}}}, {"proxy", {{"target", "127.0.0.1:9"}}}}),
         "server: TLS is not available for this kind of server"},
        {def("Half TLS", "http", {{"tls", {{"enabled", true}, {"certPath", "cert.pem"}}}}),
         "server: Set both the certificate and the key file (or neither for a self-signed one)"},
        {def("No target", "tcpProxy"), "server: Set the target (host:port) the relay connects clients to"},
        // The target is checked before TLS.
        {def("Secure relay without target", "tcpProxy", {{"tls", {{"enabled", true}}}}),
         "server: Set the target (host:port) the relay connects clients to"},
        {def("Elsewhere", "http", {{"host", "192.0.2.1"}}),
         "server: This computer has no address 192.0.2.1. Use 127.0.0.1 or 0.0.0.0."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.dump());
        EXPECT_EQ(f.error("server.start", Json{{"id", "x"}, {"server", c.server}}), c.error);
    }
    EXPECT_EQ(f.ok("server.running"), Json::array());

    // A port that nginx holds.
    const auto nginx = testsupport::find_program("nginx");
    if (nginx.empty()) GTEST_SKIP() << "nginx is missing";
    const auto nginx_dir = f.dir / "nginx";
    std::filesystem::create_directories(nginx_dir);
    testsupport::write_nginx_conf(nginx_dir, fmt::format("server {{ listen 127.0.0.1:{}; return 204; }}", busy));
    auto held = testsupport::start_nginx(nginx_dir, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(busy));
    // nginx is named when its process can be read (as root); otherwise the port is "in use by another
    // server or app".
    const auto taken = f.error("server.start", Json{{"id", "busy"}, {"server", def("Busy", "http", {{"port", busy}})}});
    EXPECT_TRUE(taken.starts_with(fmt::format("server: Port {} is already in use by ", busy))) << taken;
    EXPECT_TRUE(taken.find("nginx (PID ") != std::string::npos ||
                taken.find("another server or app") != std::string::npos)
        << taken;
    EXPECT_TRUE(taken.ends_with(". Stop it or pick another port.")) << taken;
    // A port this program's own server holds.
    const auto first = f.ok("server.start", Json{{"id", "one"}, {"server", def("One", "http")}});
    const auto port = first["port"].get<std::uint16_t>();
    EXPECT_EQ(
        f.error("server.start", Json{{"id", "two"}, {"server", def("Two", "http", {{"port", port}})}}),
        fmt::format("server: Port {} is already in use by another server in Tavrel. Stop it or pick another port.",
                    port));
    // The same saved server in another workspace folder runs beside it.
    const auto other = f.dir / "other";
    f.ok("workspace.create", Json{{"path", other.string()}, {"name", "Other"}});
    const auto second = f.ok("server.start", Json{{"id", "one"}, {"server", def("One", "http")}});
    EXPECT_EQ(second["workspaceName"], "Other");
    EXPECT_EQ(f.ok("server.running").size(), 2u);
    EXPECT_TRUE(f.ok("server.stopAll").is_null());
    EXPECT_EQ(f.ok("server.running"), Json::array());
    EXPECT_EQ(f.error("server.stop", Json{{"runId", first["runId"]}}), "notFound: The server is not running");
}

TEST(ServerCommands, ParametersAreReadBeforeTheWorkspaceIsLookedFor) {
    ServerFixture f;
    f.ok("workspace.close");
    struct Case {
        std::string method;
        Json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"server.read", nullptr, "invalidInput: Invalid parameters: missing field `id`"},
        // The id (or run id) comes first, then the definition; by position too.
        {"server.start", Json::array({"x"}),
         "invalidInput: Invalid parameters: invalid length 1, expected struct P with 2 elements"},
        {"server.start", Json::array({def("X", "http"), "x"}),
         "invalidInput: Invalid parameters: invalid type: map, expected a string"},
        {"server.start", Json::object(), "invalidInput: Invalid parameters: missing field `id`"},
        {"server.save", Json::object(), "invalidInput: Invalid parameters: missing field `id`"},
        {"server.update", Json::object(), "invalidInput: Invalid parameters: missing field `runId`"},
        {"server.update", Json::array({"r"}),
         "invalidInput: Invalid parameters: invalid length 1, expected struct P with 2 elements"},
        {"server.send", Json::array({"r", 3}),
         "invalidInput: Invalid parameters: invalid length 2, expected struct P with 3 elements"},
        {"server.send", Json::array({3, "r", Json{{"type", "text"}, {"text", "x"}}}),
         "invalidInput: Invalid parameters: invalid type: integer `3`, expected a string"},
        // The message is read in its place, before the missing run id is noticed.
        {"server.send", Json{{"message", Json::object()}}, "invalidInput: Invalid parameters: missing field `type`"},
        {"server.disconnect", Json{{"runId", "r"}, {"conn", nullptr}},
         "invalidInput: Invalid parameters: invalid type: null, expected u64"},
        {"server.reorder", Json{{"ids", Json::array({"a", 1})}},
         "invalidInput: Invalid parameters: invalid type: integer `1`, expected a string"},
        {"server.list", nullptr, "noWorkspace: No workspace is open"},
        {"server.start", Json{{"id", "x"}, {"server", def("X", "http")}}, "noWorkspace: No workspace is open"},
        {"server.start", Json::array({"x", def("X", "http")}), "noWorkspace: No workspace is open"},
        {"server.save", Json::array({"x", def("X", "http")}), "noWorkspace: No workspace is open"},
        {"server.frobnicate", nullptr, "notFound: Unknown method 'server.frobnicate'"},
        {"mock.frobnicate", nullptr, "notFound: Unknown method 'mock.frobnicate'"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.error(c.method, c.params), c.error) << c.method;
    EXPECT_EQ(f.ok("server.running"), Json::array());
}

// The sub-dispatcher itself compares whole names: a verb it serves, under a name that is not its
// own, is unknown and does nothing (the saved servers stay listed, nothing is stopped).
TEST(ServerCommands, TheSubDispatcherAnswersOnlyItsOwnWholeNames) {
    ServerFixture f;
    f.ok("server.create", Json{{"server", def("Orders", "http")}});
    for (const std::string name : {"mock.list", "x.stopAll", "servers.read", "server.List", "server.list "}) {
        auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(f.runtime.io()),
                                         server::dispatch_server(f.api, name, nullptr), boost::asio::use_future);
        const auto r = fut.get();
        ASSERT_FALSE(r.has_value()) << name << " answered " << r->dump();
        EXPECT_EQ(std::string(r.error().code_name()) + ": " + r.error().message,
                  "notFound: Unknown method '" + name + "'");
    }
    EXPECT_EQ(f.ok("server.list").size(), 1u);
}

TEST(ServerLog, KeepsTheNewest5000EntriesAndAtMost32MiBUnlessOneEntryIsAlone) {
    server::ServerLog log;
    for (std::uint64_t i = 1; i <= 5001; ++i) {
        auto e = servers::TrafficEntry::make(servers::TrafficKind::info, std::nullopt, std::nullopt, "x");
        e.id = i;
        log.push(std::move(e));
    }
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 5000u);
    EXPECT_EQ(entries.front().id, 2u);
    EXPECT_EQ(log.bytes(), 5000u * 65u);

    log.clear();
    auto big = servers::TrafficEntry::make(servers::TrafficKind::data, 1, "127.0.0.1:1", "big");
    big.text = std::string(33'554'432, 'a');  // NOLINT(bugprone-string-constructor): 32 MiB on purpose
    log.push(big);
    EXPECT_EQ(log.entries().size(), 1u);
    log.push(servers::TrafficEntry::make(servers::TrafficKind::close, 1, "127.0.0.1:1", "bye"));
    entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].summary, "bye");
}

// The events a run's sink hands on, as the front end receives them: the run id, then the inner
// event whole, its tag first.
TEST(ServerEvents, TheSinkForwardsEachInnerEventWholeUnderTheRunId) {
    struct Sink final : EventSink {
        std::vector<std::string> texts;
        void emit(events::ApiEvent event) override { texts.push_back(events::serialize(event)); }
        std::optional<std::string> open_url(const std::string&) override { return "no browser"; }
    };
    auto sink = std::make_shared<Sink>();
    auto registry = std::make_shared<server::ServerRegistry>();
    auto log = std::make_shared<server::ServerLog>();
    auto end = std::make_shared<server::EndCell>();
    const auto forward = registry->forward_events("r1", log, end, std::shared_ptr<EventSink>(sink));

    auto entry = servers::TrafficEntry::make(servers::TrafficKind::info, std::nullopt, std::nullopt, "hi");
    entry.id = 3;
    entry.timestamp = 9;
    forward(entry);
    forward(servers::Stopped{"Port in use"});
    forward(servers::Stopped{});  // a second stop keeps the first text
    ASSERT_EQ(sink->texts.size(), 3u);
    EXPECT_EQ(sink->texts[0],
              R"({"type":"server","runId":"r1","event":{"type":"traffic","entry":{"id":3,"timestamp":9.0,)"
              R"("kind":"info","conn":null,"peer":null,"direction":null,"summary":"hi","text":null,"base64":null,)"
              R"("size":0,"truncated":false,"http":null}}})");
    EXPECT_EQ(sink->texts[1], R"({"type":"server","runId":"r1","event":{"type":"stopped","error":"Port in use"}})");
    EXPECT_EQ(sink->texts[2], R"({"type":"server","runId":"r1","event":{"type":"stopped","error":null}})");
    EXPECT_EQ(log->entries(), std::vector{entry});
    EXPECT_EQ(end->get(), std::optional<std::optional<std::string>>("Port in use"));

    EXPECT_EQ(events::serialize(server::server_event("r2", servers::records::ServerStatsEvent{{1, 2, 3, 4, 5, 6}})),
              R"({"type":"server","runId":"r2","event":{"type":"stats","stats":{"connectionsOpen":1,)"
              R"("connectionsTotal":2,"requests":3,"bytesIn":4,"bytesOut":5,"errors":6}}})");
}

}  // namespace
}  // namespace tavrel::api::server_testing
