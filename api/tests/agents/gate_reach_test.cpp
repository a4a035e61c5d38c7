// The network work agents reach through the rpc gate, against a real nginx on 127.0.0.1 whose
// access log shows every request it got: for each family (imports and mocks by URL, document
// updates, collection runs, load runs, gRPC, DNS, the catalogue) a host the session has not
// approved ("localhost") is refused before anything is sent, and the approved one ("127.0.0.1")
// is reached. Beside them: "load.start" ignores an agent's "confirmed", files are opened once
// without following links, and servers an agent makes, saves or starts are not trusted.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "api/agents/confirm.hpp"
#include "api/agents/gate.hpp"
#include "api/catalog/shipped.hpp"
#include "api/load/load_domain.hpp"
#include "api/runner/runner_state.hpp"
#include "api/server/launch.hpp"
#include "api/server/registry.hpp"
#include "api/server/trusted.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "load/tests/peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents {
namespace {
namespace gate_reach {

using agents_testing::Fixture;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kSpec =
    R"({"openapi":"3.0.0","info":{"title":"Pets","version":"1"},"paths":{"/pets":{"get":{"operationId":"listPets",)"
    R"("responses":{"200":{"description":"ok","content":{"application/json":{"example":{"a":1}}}}}}}}})";

// nginx answering the document at /spec.json and 204 elsewhere, logging "<status> <uri>" per request.
struct Peer {
    std::filesystem::path dir;
    std::uint16_t port = 0;
    testsupport::Child child;

    std::vector<std::string> lines() const {
        std::ifstream in(dir / "access.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string url(std::string_view host, std::string_view path) const {
        return fmt::format("http://{}:{}{}", host, port, path);
    }
};

std::optional<Peer> start_peer(const std::filesystem::path& dir) {
    const auto program = testsupport::find_program("nginx");
    if (program.empty()) return std::nullopt;
    Peer p;
    p.dir = dir / "peer";
    std::filesystem::create_directories(p.dir);
    p.port = testsupport::free_port();
    testsupport::write_nginx_conf(
        p.dir, "  log_format counted '$status $request';\n  server {\n    listen 127.0.0.1:" + std::to_string(p.port) +
                   ";\n    access_log " + (p.dir / "access.log").string() +
                   " counted;\n    location = /spec.json { default_type application/json; return 200 '" +
                   std::string(kSpec) + "'; }\n    location / { return 204; }\n  }\n");
    p.child = testsupport::start_nginx(p.dir, program);
    if (!testsupport::wait_for_port(p.port, std::chrono::seconds(30))) return std::nullopt;
    return p;
}

ApiResult agent_call(Fixture& f, std::string method, Json params, const session::AgentContext& ctx) {
    auto task = rpc(f.api, std::move(method), std::move(params), ctx);
    return f.run(std::move(task));
}

// A session that approved 127.0.0.1 (and `more`), its context, and an open workspace whose saved
// request "ping.yaml" goes to {{base}}/ping.
struct Agent {
    std::shared_ptr<session::AgentSession> session;
    session::AgentContext ctx;
};
Agent approved_agent(Fixture& f, std::vector<std::string> more = {}) {
    auto s = f.api->register_agent("claude");
    {
        std::lock_guard lock(s->grants_mu);
        s->grants.approved_hosts.insert("127.0.0.1");
        for (auto& h : more) s->grants.approved_hosts.insert(h);
    }
    return Agent{s, session::AgentContext::for_call(s, core::runtime::CancelToken{})};
}

std::string text_of(const ApiResult& r) { return r ? r->dump() : r.error().message; }

std::string refusal(std::string_view host) { return fmt::format("Requests to {} need the user's approval", host); }

void wait_for_run(Fixture& f, const std::string& run_id) {
    auto state = runner::runner_state(*f.api);
    ASSERT_TRUE(testsupport::eventually([&] { return state->recent(run_id); }, std::chrono::seconds(30)))
        << "the run did not finish";
}

Json load_test_json(std::string request) {
    return Json{
        {"name", "Agent load"},
        {"targets", Json::array({Json{{"request", std::move(request)}}})},
        {"stages", Json::array({Json{{"durationSecs", 0}, {"target", 1}}, Json{{"durationSecs", 1}, {"target", 1}}})},
        {"thinkTimeMs", 50}};
}

// Each family with the refused host, then the approved one: the refused call names the host and
// leaves nginx's log as it was; the approved one reaches nginx.
TEST(AgentGateReach, EachFamilyReachesOnlyApprovedHosts) {
    Fixture f;
    auto peer = start_peer(f.dir);
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ws.request("ping.yaml", "Ping", "{{base}}/ping");
    ws.request("far.yaml", "Far", peer->url("localhost", "/far"));
    ws.write("scenarios/agent.yaml", R"({"name": "Agent", "continueOnFailure": true, "steps": [
      {"type": "request", "request": "far.yaml"}, {"type": "request", "request": "ping.yaml"}]})");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto agent = approved_agent(f);

    // A run's requests go through the session's hook one by one: "far" is refused, "ping" sent.
    const auto before = peer->lines().size();
    auto started = agent_call(f, "runner.start", Json{{"folder", ""}}, agent.ctx);
    ASSERT_TRUE(started) << started.error().message;
    wait_for_run(f, (*started)["runId"].get<std::string>());
    // nginx writes its access log line in its own time.
    testsupport::eventually([&] { return peer->lines().size() != before; }, std::chrono::seconds(5));
    const auto log = peer->lines();
    ASSERT_EQ(log.size(), before + 1) << "only the approved request is sent";
    EXPECT_NE(log.back().find("GET /ping"), std::string::npos) << log.back();

    // So do a scenario's request steps.
    auto scenario = agent_call(f, "scenario.run", Json{{"id", "agent"}}, agent.ctx);
    ASSERT_TRUE(scenario) << scenario.error().message;
    wait_for_run(f, (*scenario)["runId"].get<std::string>());
    testsupport::eventually([&] { return peer->lines().size() != log.size(); }, std::chrono::seconds(5));
    const auto after_scenario = peer->lines();
    ASSERT_EQ(after_scenario.size(), log.size() + 1) << "only the approved step is sent";
    EXPECT_NE(after_scenario.back().find("GET /ping"), std::string::npos) << after_scenario.back();

    // A load test whose target the session has not approved starts nothing.
    const auto id = f.call("load.create", Json{{"test", load_test_json("far.yaml")}});
    ASSERT_TRUE(id) << id.error().message;
    auto load = agent_call(f, "load.start", Json{{"test", load_test_json("far.yaml")}, {"id", *id}}, agent.ctx);
    ASSERT_FALSE(load);
    EXPECT_NE(load.error().message.find(refusal("localhost")), std::string::npos) << load.error().message;
    EXPECT_EQ(peer->lines().size(), after_scenario.size());
    auto local = agent_call(f, "load.start", Json{{"test", load_test_json("ping.yaml")}, {"id", *id}}, agent.ctx);
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_TRUE(f.api->load_runs().wait_idle(std::chrono::seconds(30)));
    testsupport::eventually([&] { return peer->lines().size() > after_scenario.size(); }, std::chrono::seconds(5));
    EXPECT_GT(peer->lines().size(), after_scenario.size());

    // The folder an allowed import made: the document updates work on it.
    auto first = agent_call(f, "import.url", Json{{"url", peer->url("127.0.0.1", "/spec.json")}}, agent.ctx);
    ASSERT_TRUE(first) << first.error().message;
    const auto folder = (*first)["folderPath"].get<std::string>();

    struct Case {
        std::string method;
        std::function<Json(std::string_view host)> params;
    };
    const std::vector<Case> cases = {
        {"import.updatePreview",
         [&](std::string_view h) {
             return Json{{"folder", folder}, {"url", peer->url(h, "/spec.json")}};
         }},
        {"import.url",
         [&](std::string_view h) {
             return Json{{"url", peer->url(h, "/spec.json")}};
         }},
        {"mock.fromOpenApi",
         [&](std::string_view h) {
             return Json{{"url", peer->url(h, "/spec.json")}, {"name", "Pets"}};
         }},
        {"grpc.invoke",
         [&](std::string_view h) {
             return Json{
                 {"requestId", "g1"},
                 {"request",
                  Json{{"name", "G"}, {"kind", "grpc"}, {"method", "pets.Pets/List"}, {"url", peer->url(h, "")}}}};
         }},
        {"grpc.describe",
         [&](std::string_view h) {
             return Json{{"request", Json{{"name", "G"}, {"kind", "grpc"}, {"url", peer->url(h, "")}}}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto before = peer->lines().size();
        auto refused = agent_call(f, c.method, c.params("localhost"), agent.ctx);
        ASSERT_FALSE(refused) << refused->dump();
        EXPECT_NE(refused.error().message.find(refusal("localhost")), std::string::npos) << refused.error().message;
        EXPECT_EQ(peer->lines().size(), before) << "the refused host was contacted";
        EXPECT_TRUE(agent.ctx.blocked->hosts().contains("localhost"));

        auto allowed = agent_call(f, c.method, c.params("127.0.0.1"), agent.ctx);
        EXPECT_EQ(text_of(allowed).find("need the user's approval"), std::string::npos) << text_of(allowed);
        // nginx may write its line just after the client saw the connection end.
        testsupport::eventually([&] { return peer->lines().size() != before; }, std::chrono::seconds(5));
        EXPECT_GT(peer->lines().size(), before) << "the approved host was not reached: " << text_of(allowed);
    }
}

// The scripts of an agent's run send through the same hook: the request and the script's send to
// the approved host arrive, the script's send to "localhost" never does.
TEST(AgentGateReach, ScriptsInAnAgentsRunSendOnlyToApprovedHosts) {
    Fixture f;
    auto peer = start_peer(f.dir);
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ws.request("hop.yaml", "Hop", "{{base}}/hop",
               "scripts:\n  preRequest: |\n    pm.sendRequest('" + peer->url("localhost", "/script-refused") +
                   "', () => {});\n    pm.sendRequest('" + peer->url("127.0.0.1", "/script-sent") + "', () => {});\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto agent = approved_agent(f);
    auto started = agent_call(f, "runner.start", Json{{"folder", ""}}, agent.ctx);
    ASSERT_TRUE(started) << started.error().message;
    wait_for_run(f, (*started)["runId"].get<std::string>());
    testsupport::eventually([&] { return peer->lines().size() >= 2; }, std::chrono::seconds(5));
    std::string log;
    for (const auto& l : peer->lines()) log += l + "\n";
    EXPECT_NE(log.find("GET /script-sent"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /hop"), std::string::npos) << log;
    EXPECT_EQ(log.find("/script-refused"), std::string::npos) << log;
    EXPECT_TRUE(agent.ctx.blocked->hosts().contains("localhost"));
}

// An agent's "confirmed": true does not confirm load to a host that is not local: only the user's
// answer (the context's `load_confirmed`) does. Nothing is sent before that.
TEST(AgentGateReach, LoadStartIgnoresTheAgentsConfirmed) {
    Fixture f;
    TestWorkspace ws("http://127.0.0.1:9");
    ws.request("far.yaml", "Far", "https://load.example.com/x");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto agent = approved_agent(f, {"load.example.com"});
    const auto id = f.call("load.create", Json{{"test", load_test_json("far.yaml")}});
    ASSERT_TRUE(id) << id.error().message;
    auto r = agent_call(f, "load.start", Json{{"test", load_test_json("far.yaml")}, {"id", *id}, {"confirmed", true}},
                        agent.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "This sends load to load.example.com. Only load test systems you own or are allowed to test.");
    EXPECT_FALSE(f.api->load_runs().status_snapshot().has_value());
}

// DNS: the queried name and the server both pass the hook before a datagram leaves.
TEST(AgentGateReach, DnsQueriesOnlyApprovedNamesAndServers) {
    Fixture f;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto server = fmt::format("127.0.0.1:{}", ntohs(addr.sin_port));
    const auto got_datagram = [&] {
        char buf[1500];
        bool any = false;
        while (::recv(sock, buf, sizeof buf, 0) > 0) any = true;
        return any;
    };
    auto query = [&](std::string name, std::string at) {
        return Json{{"request", Json{{"name", "Q"},
                                     {"kind", "dns"},
                                     {"method", "A"},
                                     {"url", std::move(name)},
                                     {"dns", Json{{"server", std::move(at)}}},
                                     {"settings", Json{{"timeoutMs", 300}}}}}};
    };
    auto agent = approved_agent(f, {"pets.test"});
    struct Case {
        std::string name, server, refused_host;
    };
    for (const auto& c :
         {Case{"other.test", server, "other.test"}, Case{"pets.test", "localhost:" + server.substr(10), "localhost"}}) {
        SCOPED_TRACE(c.name + " at " + c.server);
        auto r = agent_call(f, "dns.query", query(c.name, c.server), agent.ctx);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(refusal(c.refused_host)), std::string::npos) << r.error().message;
        // A datagram sent anyway would come within a moment: none may.
        EXPECT_FALSE(testsupport::eventually(got_datagram, std::chrono::milliseconds(100)));
    }
    auto allowed = agent_call(f, "dns.query", query("pets.test", server), agent.ctx);
    EXPECT_EQ(text_of(allowed).find("need the user's approval"), std::string::npos) << text_of(allowed);
    EXPECT_TRUE(got_datagram()) << text_of(allowed);
    ::close(sock);
}

// The catalogue downloads from public hosts: without the session's approval the download is
// refused by name before any connection.
TEST(AgentGateReach, CatalogDownloadsNeedTheSessionsApproval) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}));
    std::string id;
    for (const auto& e : catalog::shipped_catalog())
        if (std::get_if<results::CatalogDownload>(&e.source)) {
            id = e.id;
            break;
        }
    if (id.empty()) GTEST_SKIP() << "no downloaded catalogue entry";
    auto agent = approved_agent(f);
    for (const auto* method : {"catalog.preview", "catalog.import"}) {
        SCOPED_TRACE(method);
        auto r = agent_call(f, method, Json{{"id", id}}, agent.ctx);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("need the user's approval"), std::string::npos) << r.error().message;
    }
    EXPECT_FALSE(agent.ctx.blocked->hosts().empty());
}

// A file an agent names is opened once as a regular file, no link followed on the way: a link to
// the document, a link among its folders and a FIFO are refused; the plain file is read. The
// user's own import still follows links.
TEST(AgentGateReach, FilesAreReadWithoutFollowingLinks) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}));
    const auto docs = f.dir / "docs";
    std::filesystem::create_directories(docs);
    std::ofstream(docs / "spec.json") << kSpec;
    std::filesystem::create_symlink(docs / "spec.json", f.dir / "link.json");
    std::filesystem::create_directory_symlink(docs, f.dir / "linked");
    ASSERT_EQ(::mkfifo((f.dir / "fifo.json").c_str(), 0600), 0);
    auto agent = approved_agent(f);

    struct Case {
        std::filesystem::path path;
        std::string error;  // empty: read
    };
    const std::vector<Case> cases = {
        {f.dir / "link.json", "links are not followed for AI agents"},
        {f.dir / "linked" / "spec.json", "links are not followed for AI agents"},
        {f.dir / "fifo.json", "is not a file"},
        {docs / "spec.json", ""},
    };
    for (const auto& c : cases) {
        for (const auto* method : {"import.file", "mock.fromOpenApi"}) {
            SCOPED_TRACE(std::string(method) + " " + c.path.string());
            Json params{{"path", c.path.string()}};
            if (std::string_view(method) == "mock.fromOpenApi") params["name"] = "Pets";
            else params["baseUrl"] = "https://api.example.com/v1";
            auto r = agent_call(f, method, params, agent.ctx);
            if (c.error.empty()) {
                EXPECT_TRUE(r) << r.error().message;
            } else {
                ASSERT_FALSE(r);
                EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
            }
        }
    }
    // The update of an imported folder from a file reads it the same way.
    auto imported =
        f.call("import.file", Json{{"path", (docs / "spec.json").string()}, {"baseUrl", "https://api.example.com/v1"}});
    ASSERT_TRUE(imported) << imported.error().message;
    const Json folder = (*imported)["folderPath"];
    auto linked = agent_call(f, "import.updatePreview",
                             Json{{"folder", folder}, {"path", (f.dir / "link.json").string()}}, agent.ctx);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message.find("links are not followed for AI agents"), std::string::npos)
        << linked.error().message;
    auto plain = agent_call(f, "import.updatePreview",
                            Json{{"folder", folder}, {"path", (docs / "spec.json").string()}}, agent.ctx);
    EXPECT_TRUE(plain) << plain.error().message;

    auto own = f.call("import.file",
                      Json{{"path", (f.dir / "link.json").string()}, {"baseUrl", "https://api.example.com/v1"}});
    EXPECT_TRUE(own) << own.error().message;
}

// A load test whose target takes its host from the data file's rows: every row's host goes to the
// session's hook before anything is sent, local ones too.
TEST(AgentGateReach, LoadRowsReachOnlyApprovedHosts) {
    Fixture f;
    auto peer = start_peer(f.dir);
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ws.request("ping.yaml", "Ping", "{{base}}/ping");
    ws.write("mixed.csv", "base\n" + peer->url("127.0.0.1", "") + "\n" + peer->url("localhost", "") + "\n");
    ws.write("approved.csv", "base\n" + peer->url("127.0.0.1", "") + "\n" + peer->url("127.0.0.1", "") + "\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto agent = approved_agent(f);
    auto test = [](std::string data) {
        auto t = load_test_json("ping.yaml");
        t["dataFile"] = std::move(data);
        return t;
    };
    const auto id = f.call("load.create", Json{{"test", test("mixed.csv")}});
    ASSERT_TRUE(id) << id.error().message;

    auto refused = agent_call(f, "load.start", Json{{"test", test("mixed.csv")}, {"id", *id}}, agent.ctx);
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_NE(refused.error().message.find(refusal("localhost")), std::string::npos) << refused.error().message;
    EXPECT_EQ(refused.error().network_kind, NetworkKind::not_allowed);
    EXPECT_FALSE(f.api->load_runs().active());
    EXPECT_TRUE(agent.ctx.blocked->hosts().contains("localhost"));
    EXPECT_TRUE(peer->lines().empty()) << "a refused load test sent something";

    auto started = agent_call(f, "load.start", Json{{"test", test("approved.csv")}, {"id", *id}}, agent.ctx);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(f.api->load_runs().wait_idle(std::chrono::seconds(60)));
    testsupport::eventually([&] { return !peer->lines().empty(); }, std::chrono::seconds(5));
    EXPECT_FALSE(peer->lines().empty()) << "the approved rows were not sent";
}

// With the user's answer (the context's `load_confirmed`, set by run_load_test), a hook that lists
// hosts names the hosts the user saw, and only those: the session's own approvals ("localhost"
// here) let nothing more through. A row outside the list stops the run before anything is sent;
// rows inside it are sent.
TEST(AgentGateReach, ConfirmedLoadReachesOnlyTheListedHosts) {
    Fixture f;
    auto peer = start_peer(f.dir);
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ws.request("ping.yaml", "Ping", "{{base}}/ping");
    ws.write("mixed.csv", "base\n" + peer->url("127.0.0.1", "") + "\n" + peer->url("localhost", "") + "\n");
    ws.write("approved.csv", "base\n" + peer->url("127.0.0.1", "") + "\n" + peer->url("127.0.0.1", "") + "\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto agent = approved_agent(f, {"localhost"});
    auto ctx = agent.ctx;
    ctx.load_confirmed = true;
    ctx.host_hook = host_set_approval({"127.0.0.1"}, ctx.blocked);
    auto test = [](std::string data) {
        auto t = load_test_json("ping.yaml");
        t["dataFile"] = std::move(data);
        return t;
    };
    const auto id = f.call("load.create", Json{{"test", test("mixed.csv")}});
    ASSERT_TRUE(id) << id.error().message;

    auto refused = agent_call(f, "load.start", Json{{"test", test("mixed.csv")}, {"id", *id}}, ctx);
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_NE(refused.error().message.find(refusal("localhost")), std::string::npos) << refused.error().message;
    EXPECT_FALSE(f.api->load_runs().active());
    EXPECT_TRUE(ctx.blocked->hosts().contains("localhost"));
    EXPECT_TRUE(peer->lines().empty()) << "a refused load test sent something";

    auto started = agent_call(f, "load.start", Json{{"test", test("approved.csv")}, {"id", *id}}, ctx);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(f.api->load_runs().wait_idle(std::chrono::seconds(60)));
    testsupport::eventually([&] { return !peer->lines().empty(); }, std::chrono::seconds(5));
    EXPECT_FALSE(peer->lines().empty()) << "the listed rows were not sent";
}

// With "filesOutsideWorkspace" on, the user's own runs read a body file from outside the
// workspace and an agent's do not, whatever the setting says: its load test does not start and
// its collection run fails that request without sending it.
TEST(AgentGateReach, AnAgentsRunsReadNoBodyFileOutsideTheWorkspace) {
    Fixture f;
    auto peer = start_peer(f.dir);
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    auto settings = f.api->settings_snapshot();
    settings.files_outside_workspace = true;
    f.api->set_settings(std::move(settings));
    EXPECT_TRUE(f.api->settings_snapshot(false).files_outside_workspace);
    EXPECT_FALSE(f.api->settings_snapshot(true).files_outside_workspace);

    const auto outside = f.dir / "outside-body.txt";
    std::ofstream(outside) << "from outside\n";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ws.request("post.yaml", "Post", "{{base}}/post", "body:\n  type: binary\n  file: '" + outside.string() + "'\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto agent = approved_agent(f);
    const std::string refused = "is outside the workspace folder";
    const auto posts = [&] {
        const auto log = peer->lines();
        return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("/post") != l.npos; });
    };

    // Load tests: the agent's is refused before anything is sent; the user's starts and sends.
    const auto id = f.call("load.create", Json{{"test", load_test_json("post.yaml")}});
    ASSERT_TRUE(id) << id.error().message;
    const Json load{{"test", load_test_json("post.yaml")}, {"id", *id}};
    auto agents_load = agent_call(f, "load.start", load, agent.ctx);
    ASSERT_FALSE(agents_load) << agents_load->dump();
    EXPECT_NE(agents_load.error().message.find(refused), std::string::npos) << agents_load.error().message;
    EXPECT_FALSE(f.api->load_runs().active());
    EXPECT_EQ(posts(), 0);
    auto users_load = f.call("load.start", load);
    ASSERT_TRUE(users_load) << users_load.error().message;
    EXPECT_TRUE(f.api->load_runs().wait_idle(std::chrono::seconds(30)));
    testsupport::eventually([&] { return posts() > 0; }, std::chrono::seconds(5));
    const auto after_load = posts();
    EXPECT_GT(after_load, 0) << "the user's load test sent nothing";

    // Collection runs: the agent's request fails unsent; the user's is sent.
    auto agents_run = agent_call(f, "runner.start", Json{{"folder", ""}}, agent.ctx);
    ASSERT_TRUE(agents_run) << agents_run.error().message;
    const auto agents_id = (*agents_run)["runId"].get<std::string>();
    wait_for_run(f, agents_id);
    const auto stored = runner::runner_state(*f.api)->recent(agents_id);
    ASSERT_TRUE(stored && stored->results.size() == 1);
    EXPECT_NE(stored->results[0].error.value_or("").find(refused), std::string::npos)
        << stored->results[0].error.value_or("(no error)");
    auto users_run = f.call("runner.start", Json{{"folder", ""}});
    ASSERT_TRUE(users_run) << users_run.error().message;
    wait_for_run(f, (*users_run)["runId"].get<std::string>());
    testsupport::eventually([&] { return posts() > after_load; }, std::chrono::seconds(5));
    EXPECT_EQ(posts(), after_load + 1) << "only the user's run sends the file";
}

// The gate reads a host list only from the hook that lists hosts, never from a session's hook.
TEST(AgentGateReach, OnlyAHostListHasListedHosts) {
    Fixture f;
    const auto listed = host_set_approval({"127.0.0.1", "api.example.com"});
    ASSERT_NE(listed_hosts(*listed), nullptr);
    EXPECT_EQ(*listed_hosts(*listed), (std::set<std::string>{"127.0.0.1", "api.example.com"}));
    const auto none = host_set_approval({});
    ASSERT_NE(listed_hosts(*none), nullptr);
    EXPECT_TRUE(listed_hosts(*none)->empty());
    auto agent = approved_agent(f, {"api.example.com"});
    EXPECT_EQ(listed_hosts(*agent.ctx.host_hook), nullptr);
}

// What curl printed for a URL (nothing when it could not connect).
std::string curl_text(const std::string& url) {
    return testsupport::run_shell("curl -s --max-time 30 '" + url + "'", std::chrono::seconds(60)).out;
}

// Servers that forward traffic (a relay's target, a fallback proxy, a DNS upstream) start for an
// agent only when the host they forward to passes the session's hook; an update cannot bring a
// host in that the hook refuses.
TEST(AgentGateReach, ServersForwardOnlyToApprovedHosts) {
    Fixture f;
    auto peer = start_peer(f.dir);
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    if (testsupport::find_program("curl").empty()) GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}));
    auto agent = approved_agent(f);
    const auto dns_port = testsupport::free_port();
    struct Case {
        std::string name;
        std::function<Json(std::string_view host, std::uint16_t port)> def;
        std::string refused_host;  // put in place of 127.0.0.1
        bool forwards_http;        // curl through it reaches nginx
    };
    const std::vector<Case> cases = {
        {"relay",
         [&](std::string_view h, std::uint16_t port) {
             return Json{{"name", "Relay"},
                         {"kind", "tcpProxy"},
                         {"host", "127.0.0.1"},
                         {"port", port},
                         {"proxy", {{"target", fmt::format("{}:{}", h, peer->port)}}}};
         },
         "localhost", true},
        {"fallback proxy",
         [&](std::string_view h, std::uint16_t port) {
             return Json{{"name", "Mock"},
                         {"kind", "http"},
                         {"host", "127.0.0.1"},
                         {"port", port},
                         {"http", {{"fallback", "proxy"}, {"proxyUrl", peer->url(h, "")}}}};
         },
         "localhost", true},
        {"dns upstream",
         [&](std::string_view h, std::uint16_t port) {
             const std::string up = h == "::1" ? fmt::format("[::1]:{}", dns_port) : fmt::format("{}:{}", h, dns_port);
             return Json{{"name", "Names"},
                         {"kind", "dns"},
                         {"host", "127.0.0.1"},
                         {"port", port},
                         {"dns", {{"upstream", up}}}};
         },
         "::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = testsupport::free_port();
        const auto far = c.def(c.refused_host, port);
        auto made = f.call("server.create", Json{{"server", far}});
        ASSERT_TRUE(made) << made.error().message;
        const auto id = made->get<std::string>();

        auto refused = agent_call(f, "server.start", Json{{"id", id}, {"server", far}}, agent.ctx);
        ASSERT_FALSE(refused) << refused->dump();
        EXPECT_EQ(refused.error().message, refusal(c.refused_host));
        EXPECT_EQ(refused.error().network_kind, NetworkKind::not_allowed);
        EXPECT_TRUE(agent.ctx.blocked->hosts().contains(c.refused_host));
        EXPECT_EQ(f.call("server.running").value(), Json::array());

        const auto near = c.def("127.0.0.1", port);
        auto started = agent_call(f, "server.start", Json{{"id", id}, {"server", near}}, agent.ctx);
        ASSERT_TRUE(started) << started.error().message;
        const auto run_id = (*started)["runId"];
        if (c.forwards_http) {
            const auto before = peer->lines().size();
            curl_text(fmt::format("http://127.0.0.1:{}/through", port));
            testsupport::eventually([&] { return peer->lines().size() != before; }, std::chrono::seconds(30));
            EXPECT_GT(peer->lines().size(), before) << "nothing was forwarded to the approved host";
        }

        // An update that would forward elsewhere is refused and the running server keeps its own.
        auto moved = agent_call(f, "server.update", Json{{"runId", run_id}, {"server", far}}, agent.ctx);
        ASSERT_FALSE(moved) << moved->dump();
        EXPECT_EQ(moved.error().message, refusal(c.refused_host));
        auto serving = f.api->server_registry().definition(run_id.get<std::string>());
        ASSERT_TRUE(serving);
        EXPECT_EQ(server::forwarding_hosts(*serving, {}), (std::vector<std::string>{"127.0.0.1"}));
        auto same = agent_call(f, "server.update", Json{{"runId", run_id}, {"server", near}}, agent.ctx);
        EXPECT_TRUE(same) << same.error().message;

        // The user's own start is not asked about (on another port: the stopped one may still be
        // closing).
        ASSERT_TRUE(f.call("server.stop", Json{{"runId", run_id}}));
        auto own =
            f.call("server.start", Json{{"id", id}, {"server", c.def(c.refused_host, testsupport::free_port())}});
        ASSERT_TRUE(own) << own.error().message;
        ASSERT_TRUE(f.call("server.stop", Json{{"runId", (*own)["runId"]}}));
    }
}

// Servers an agent creates, saves or starts get no trusted-servers record; the user's do.
TEST(AgentGateReach, ServersOfAgentsAreNotTrusted) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}));
    auto agent = approved_agent(f);
    const auto port = testsupport::free_port();
    const Json def{{"name", "Mock"}, {"kind", "http"}, {"host", "127.0.0.1"}, {"port", port}};
    const auto trusted = [&](const std::string& id) {
        auto ws = f.api->require_workspace();
        auto read = ws->read_server(id);
        EXPECT_TRUE(read);
        return read && server::is_server_trusted(*f.api, *ws, id, *read);
    };

    auto made = agent_call(f, "server.create", Json{{"server", def}}, agent.ctx);
    ASSERT_TRUE(made) << made.error().message;
    const auto id = made->get<std::string>();
    EXPECT_FALSE(trusted(id));
    auto saved = agent_call(f, "server.save", Json{{"id", id}, {"server", def}}, agent.ctx);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_FALSE(trusted(saved->get<std::string>()));
    auto started = agent_call(f, "server.start", Json{{"id", id}, {"server", def}}, agent.ctx);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_FALSE(trusted(id));
    auto stopped = f.call("server.stop", Json{{"runId", (*started)["runId"]}});
    EXPECT_TRUE(stopped) << stopped.error().message;

    auto own = f.call("server.create", Json{{"server", def}});
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_TRUE(trusted(own->get<std::string>()));
}

}  // namespace gate_reach
}  // namespace
}  // namespace tavrel::api::agents
