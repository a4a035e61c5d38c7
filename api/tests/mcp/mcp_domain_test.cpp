// The "mcp.*" methods through the rpc entry against a small MCP server on standard streams
// (engine/tests/peers-mcp/stdio_server.js): trusting the program, connecting, the catalog with
// paged sections, events, closing and replacing connections, and the login shell's PATH probe.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api/send/mcp_programs.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

fs::path peers() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-mcp";
}

struct McpDomain : SendFixture {
    std::string node = testsupport::find_program("node");
    Json request(std::string mode = "") {
        auto command = fmt::format("{} {}", node, (peers() / "stdio_server.js").string());
        if (!mode.empty()) command += " " + mode;
        return Json{{"name", "Tools"},
                    {"kind", "mcp"},
                    {"method", ""},
                    {"url", command},
                    {"mcp", Json{{"transport", "stdio"},
                                 {"env", Json::array({Json{{"key", "PATH"}, {"value", "/usr/bin:/bin"}}})}}}};
    }
    std::string error(std::string method, Json params) {
        auto r = call(std::move(method), std::move(params));
        return r ? "<ok>" : std::string(r.error().code_name()) + ": " + r.error().message;
    }
    std::vector<Json> events_of(const std::string& conn, std::string_view until) {
        auto inner = [conn](const std::vector<Json>& all) {
            std::vector<Json> out;
            for (const auto& e : all)
                if (e.value("type", "") == "mcp" && e["connId"] == conn) out.push_back(e["event"]);
            return out;
        };
        return inner(events_->wait_for([&](const std::vector<Json>& all) {
            for (const auto& e : inner(all))
                if (e["type"] == until) return true;
            return false;
        }));
    }
    void SetUp() override {
        if (node.empty() || !fs::exists(peers() / "node_modules"))
            GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
    }
};

TEST_F(McpDomain, AProgramStartsOnlyOnceTrustedAndEndsWhenClosed) {
    const auto req = request();
    auto program = call("mcp.program", Json{{"request", req}});
    ASSERT_TRUE(program) << program.error().message;
    EXPECT_EQ((*program)["trusted"], false);
    EXPECT_EQ((*program)["command"], req["url"]);
    EXPECT_EQ((*program)["env"], Json::parse(R"([{"key":"PATH","value":"/usr/bin:/bin"}])"));
    EXPECT_EQ(error("mcp.connect", Json{{"connId", "c1"}, {"request", req}}),
              fmt::format("untrustedProgram: This request starts a program on your computer: {}. Connect from its tab "
                          "once to allow it.",
                          req["url"].get<std::string>()));

    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    EXPECT_EQ((*call("mcp.program", Json{{"request", req}}))["trusted"], true);
    // Another environment is another program.
    auto changed = req;
    changed["mcp"]["env"][0]["value"] = "/bin";
    EXPECT_EQ((*call("mcp.program", Json{{"request", changed}}))["trusted"], false);

    auto connected = call("mcp.connect", Json{{"connId", "c1"}, {"request", req}});
    ASSERT_TRUE(connected) << connected.error().message;
    const auto& info = (*connected)["info"];
    EXPECT_EQ(info["name"], "tavrel-stdio-peer");
    EXPECT_EQ(info["transport"], "stdio");
    EXPECT_EQ(info["title"], nullptr);
    EXPECT_EQ(info["sessionId"], nullptr);
    const int pid = info["pid"].get<int>();
    EXPECT_TRUE(testsupport::process_running(pid));

    // Both attempts are in the request console.
    const auto console = call("console.list", Json::object());
    ASSERT_TRUE(console);
    EXPECT_NE(console->dump().find("Connected \u00b7 tavrel-stdio-peer 1.2.3 \u00b7 stdio"), std::string::npos)
        << console->dump();
    EXPECT_NE(console->dump().find("Connect from its tab once to allow it."), std::string::npos);

    auto catalog = call("mcp.catalog", Json{{"connId", "c1"}});
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_EQ((*catalog)["tools"].size(), 3u);
    EXPECT_EQ((*catalog)["resources"], Json::array());
    EXPECT_EQ((*catalog)["problems"], Json::array());  // -32601 means the server offers no such section

    ASSERT_TRUE(call("mcp.close", Json{{"connId", "c1"}}));
    const auto events = events_of("c1", "closed");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["type"], "message");
    EXPECT_EQ(events.front()["direction"], "sent");
    EXPECT_EQ(events.back(), (Json{{"type", "closed"}, {"reason", "the program exited"}}));
    EXPECT_FALSE(testsupport::process_running(pid));
    EXPECT_EQ(error("mcp.catalog", Json{{"connId", "c1"}}), "notFound: Not connected");
    EXPECT_TRUE(call("mcp.close", Json{{"connId", "nobody"}}));
}

// The trusted programs belong to the application: each one reads "trusted-programs.json" when it
// first needs it, and keeps what it read and trusted for its own life only.
struct TrustedProgramsOfTheApplication : SendFixture {};

TEST_F(TrustedProgramsOfTheApplication, ANewApplicationReadsTheFileAfresh) {
    const Json req{{"name", "Tools"},
                   {"kind", "mcp"},
                   {"method", ""},
                   {"url", "prog --serve"},
                   {"mcp", Json{{"transport", "stdio"}}}};
    auto trusted = [&] {
        auto r = call("mcp.program", Json{{"request", req}});
        EXPECT_TRUE(r) << r.error().message;
        return r ? (*r)["trusted"] : Json();
    };
    EXPECT_EQ(trusted(), false);
    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    EXPECT_EQ(trusted(), true);
    const auto file = dir_ / "data" / "trusted-programs.json";
    const auto saved = workspace::read_text_file(file);
    ASSERT_TRUE(saved);

    // The file gone, the running application still trusts the program; the next one does not.
    fs::remove(file);
    EXPECT_EQ(trusted(), true);
    restart();
    EXPECT_EQ(trusted(), false);

    // Put back, it is read by the application that comes after the one that looked.
    std::ofstream(file) << *saved;
    EXPECT_EQ(trusted(), false);
    restart();
    EXPECT_EQ(trusted(), true);
}

// The folder a program starts in is part of what was trusted, also when a variable names it.
TEST_F(McpDomain, AFolderMovedByAVariableAsksForTrustAgain) {
    auto set_dir = [&](std::string value) {
        auto current = call("workspace.current", nullptr);
        ASSERT_TRUE(current);
        Json meta = (*current)["meta"];
        meta["variables"] = Json::array({Json{{"key", "dir"}, {"value", std::move(value)}, {"enabled", true}}});
        ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    };
    auto trusted = [&](const Json& req) { return (*call("mcp.program", Json{{"request", req}}))["trusted"]; };
    set_dir("a");
    auto req = request();
    req["mcp"]["cwd"] = "{{dir}}";
    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    EXPECT_EQ(trusted(req), true);
    set_dir("b");
    EXPECT_EQ(trusted(req), false);
    EXPECT_TRUE(error("mcp.connect", Json{{"connId", "c1"}, {"request", req}}).starts_with("untrustedProgram: "));
    set_dir("a");
    EXPECT_EQ(trusted(req), true);
}

// The console lists the address a connect resolved, not the saved one with its references.
TEST_F(McpDomain, TheConsoleShowsTheResolvedAddress) {
    const auto command = request()["url"].get<std::string>();
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "peer"}, {"value", command}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    auto req = request();
    req["url"] = "{{peer}}";
    auto not_mcp = req;  // refused before it resolves: the saved address rendered
    not_mcp["kind"] = "http";
    not_mcp.erase("mcp");
    struct Case {
        const char* name;
        Json request;
        bool trust;
        const char* outcome;
    };
    const Case cases[] = {
        {"untrusted", req, false, "untrustedProgram"},
        {"not an MCP request", not_mcp, false, "invalidInput"},
        {"connected", req, true, "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(call("console.clear", nullptr));
        if (c.trust) ASSERT_TRUE(call("mcp.trust", Json{{"request", c.request}}));
        EXPECT_TRUE(error("mcp.connect", Json{{"connId", "c"}, {"request", c.request}}).starts_with(c.outcome));
        auto console = call("console.list", nullptr);
        ASSERT_TRUE(console);
        ASSERT_EQ(console->size(), 1u) << console->dump();
        EXPECT_EQ((*console)[0]["item"]["url"].get<std::string>(), command);
    }
    ASSERT_TRUE(call("mcp.close", Json{{"connId", "c"}}));
    events_of("c", "closed");
}

TEST_F(McpDomain, CatalogSectionsFollowCursorsWithinLimits) {
    const auto req = request("catalog");
    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    ASSERT_TRUE(call("mcp.connect", Json{{"connId", "c"}, {"request", req}}));
    auto catalog = call("mcp.catalog", Json{{"connId", "c"}});
    ASSERT_TRUE(catalog) << catalog.error().message;
    std::vector<std::string> tools;
    for (const auto& t : (*catalog)["tools"]) tools.push_back(t["name"]);
    EXPECT_EQ(tools, (std::vector<std::string>{"tool0", "tool1", "tool2", "tool3", "tool4", "tool5", "tool6"}));
    // A repeated cursor ends the section after that page.
    EXPECT_EQ((*catalog)["resources"].size(), 2u);
    // A section that never ends is cut at 50 pages (one item each: the 51st is never asked for),
    // quietly: the only problem is the section that failed.
    EXPECT_EQ((*catalog)["resourceTemplates"].size(), 50u);
    EXPECT_EQ((*catalog)["prompts"], Json::array());
    EXPECT_EQ((*catalog)["problems"], Json::array({"Couldn't list the prompts: prompts are broken"}));
    ASSERT_TRUE(call("mcp.close", Json{{"connId", "c"}}));
}

TEST_F(McpDomain, ASecondConnectUnderTheSameIdReplacesTheFirst) {
    const auto req = request();
    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    auto first = call("mcp.connect", Json{{"connId", "same"}, {"request", req}});
    ASSERT_TRUE(first) << first.error().message;
    const int first_pid = (*first)["info"]["pid"].get<int>();
    auto second = call("mcp.connect", Json{{"connId", "same"}, {"request", req}});
    ASSERT_TRUE(second) << second.error().message;
    const int second_pid = (*second)["info"]["pid"].get<int>();
    EXPECT_TRUE(
        core::tests::wait_until([&] { return !testsupport::process_running(first_pid); }, std::chrono::seconds(5)))
        << "the program is still running";
    EXPECT_TRUE(testsupport::process_running(second_pid));
    EXPECT_TRUE(call("mcp.catalog", Json{{"connId", "same"}}));
    ASSERT_TRUE(call("mcp.close", Json{{"connId", "same"}}));
    events_of("same", "closed");
}

// A connect closed while it still waits for the server answers "Request cancelled" and leaves no
// console entry, as any live connection cancelled while it opens.
TEST_F(McpDomain, AConnectClosedWhileConnectingLeavesNoConsoleEntry) {
    const Json req{{"name", "Remote"},
                   {"kind", "mcp"},
                   {"method", ""},
                   {"url", server_.url("/slow")},
                   {"mcp", Json{{"transport", "streamableHttp"}}}};
    auto connecting = start("mcp.connect", Json{{"connId", "held"}, {"request", req}});
    ASSERT_TRUE(server_.wait_for_requests(1));
    ASSERT_TRUE(call("mcp.close", Json{{"connId", "held"}}));
    auto r = connecting.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(std::string(r.error().code_name()) + ": " + r.error().message, "network: Request cancelled");
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_TRUE(console->empty()) << console->dump();
    EXPECT_EQ(error("mcp.catalog", Json{{"connId", "held"}}), "notFound: Not connected");
}

TEST_F(McpDomain, TheApplicationsEndStopsItsPrograms) {
    const auto req = request();
    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    auto connected = call("mcp.connect", Json{{"connId", "c"}, {"request", req}});
    ASSERT_TRUE(connected) << connected.error().message;
    const int pid = (*connected)["info"]["pid"].get<int>();
    restart();  // the application object goes, as at exit
    EXPECT_TRUE(core::tests::wait_until([&] { return !testsupport::process_running(pid); }, std::chrono::seconds(5)))
        << "the program is still running";
}

TEST_F(McpDomain, HttpRequestsNeedNoTrustAndNonMcpRequestsAreRefused) {
    auto http = Json{{"name", "H"}, {"kind", "mcp"}, {"method", ""}, {"url", "http://127.0.0.1:9/mcp"}};
    auto program = call("mcp.program", Json{{"request", http}});
    ASSERT_TRUE(program);
    EXPECT_EQ((*program)["trusted"], false);
    const auto refused = error("mcp.connect", Json{{"connId", "h"}, {"request", http}});
    EXPECT_TRUE(refused.starts_with("network: ")) << refused;
    EXPECT_EQ(error("mcp.program", Json{{"request", Json{{"name", "P"}, {"url", "https://x.test/"}}}}),
              "invalidInput: This is not an MCP request");
    EXPECT_EQ(error("mcp.nothing", Json::object()), "notFound: Unknown method 'mcp.nothing'");
}

TEST_F(McpDomain, OAuth2RequestsConnectWithTheirToken) {
    // One server gives the token and answers MCP only when it comes back as "Bearer tok-1".
    const auto port = testsupport::free_port();
    testsupport::TempDir dir;
    const auto log = dir.path / "requests.log";
    testsupport::Child server({node, (peers() / "http_servers.js").string(), std::to_string(port), log.string()});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(20)));
    const auto base = fmt::format("http://127.0.0.1:{}", port);
    auto req = Json{{"name", "Secured"},
                    {"kind", "mcp"},
                    {"method", ""},
                    {"url", base + "/secured/mcp"},
                    {"mcp", Json{{"transport", "streamableHttp"}}}};
    const auto plain = error("mcp.connect", Json{{"connId", "plain"}, {"request", req}});
    EXPECT_TRUE(plain.starts_with("network: ")) << plain;
    req["auth"] = Json{{"type", "oauth2"},
                       {"grantType", "clientCredentials"},
                       {"tokenUrl", base + "/token"},
                       {"clientId", "app"},
                       {"clientSecret", "s3"}};
    auto connected = call("mcp.connect", Json{{"connId", "s"}, {"request", req}});
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_TRUE(call("mcp.catalog", Json{{"connId", "s"}}));
    ASSERT_TRUE(call("mcp.close", Json{{"connId", "s"}}));
    // A token endpoint that refuses ends the connect with its answer, before any MCP request.
    req["auth"]["tokenUrl"] = base + "/plain";
    const auto refused = error("mcp.connect", Json{{"connId", "t"}, {"request", req}});
    EXPECT_TRUE(refused.starts_with("auth: ")) << refused;
}

TEST(McpPrograms, TheGateDecidesByTransportAndPolicy) {
    workspace::McpOptions stdio;
    stdio.transport = workspace::McpTransport::stdio;
    workspace::McpOptions automatic;
    const std::string deny =
        "This request starts a program (node s.js); tavrel run starts programs only with --allow-programs";
    EXPECT_FALSE(send::check_program_allowed(send::DenyPolicy{}, "https://x.test/mcp", automatic));
    EXPECT_EQ(send::check_program_allowed(send::DenyPolicy{}, " node s.js ", automatic)->message, deny);
    EXPECT_EQ(send::check_program_allowed(send::DenyPolicy{}, "HTTPS://x.test/mcp", automatic)->code,
              ErrorCode::untrusted_program);
    EXPECT_TRUE(send::check_program_allowed(send::DenyPolicy{}, "http://x.test/mcp", stdio).has_value());
    EXPECT_FALSE(send::check_program_allowed(send::AllowAllPolicy{}, "node s.js", stdio));
    const auto fp = workspace::program_fingerprint("node s.js", stdio);
    EXPECT_FALSE(send::check_program_allowed(send::ApprovedPolicy{fp}, "node s.js", stdio));
    const auto other = send::check_program_allowed(send::ApprovedPolicy{fp}, " node t.js", stdio);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->code, ErrorCode::untrusted_program);
    EXPECT_EQ(other->message,
              "This request starts a program the user wasn't asked about (node t.js). Send the request itself so "
              "the user is asked; scripts and variables can't change the program after that.");
    EXPECT_TRUE(send::check_program_allowed(send::ApprovedPolicy{std::nullopt}, "node s.js", stdio));
}

TEST(McpPrograms, TheProgramIsNamedByItsResolvedEnvironmentAndFolder) {
    workspace::McpOptions saved;
    saved.transport = workspace::McpTransport::stdio;
    saved.env = {workspace::KeyValue{"TOKEN", "{{token}}"}};
    workspace::render::McpCall rendered;
    rendered.env = {{"TOKEN", "t-1"}};
    struct Case {
        std::string written;
        fs::path starts_in;
        std::string named;
    };
    const Case cases[] = {
        {"", "/ws", ""},                // no folder: none in the fingerprint
        {"sub", "/ws/sub", "sub"},      // written out: as written, so earlier trust holds
        {"{{dir}}", "/ws/a", "/ws/a"},  // named by a variable: where it starts
        {"/srv/{{dir}}", "/srv/b", "/srv/b"},
    };
    for (const auto& c : cases) {
        saved.cwd = c.written;
        rendered.cwd = c.starts_in;
        const auto got = send::program_options(saved, &rendered);
        EXPECT_EQ(got.cwd, c.named) << c.written;
        ASSERT_EQ(got.env.size(), 1u);
        EXPECT_EQ(got.env[0].value, "t-1");
        EXPECT_EQ(got.transport, workspace::McpTransport::stdio);
    }
    EXPECT_EQ(send::program_options(saved, nullptr).env[0].value, "{{token}}");
}

core::Task<std::optional<std::string>> probe(std::string shell, std::chrono::milliseconds wait) {
    co_return co_await send::probe_login_path(std::move(shell), wait);
}

TEST(McpPrograms, TheLoginShellProbeFindsTheMarkedLineAndStopsAStuckShell) {
    testsupport::TempDir dir;
    core::Runtime rt(1, 1);
    auto run = [&](std::string body, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto shell = dir.path / "shell.sh";
        std::ofstream(shell) << "#!/bin/sh\n" << body;
        fs::permissions(shell, fs::perms::owner_all);
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), probe(shell.string(), wait),
                                     boost::asio::use_future)
            .get();
    };
    EXPECT_EQ(run("echo 'Welcome!'\nprintf '\\n__TAVREL_PATH__ /opt/x:/usr/bin \\n'\n"), "/opt/x:/usr/bin");
    EXPECT_EQ(run("printf '\\n__TAVREL_PATH__   \\n'\n"), std::nullopt);
    EXPECT_EQ(run("echo nothing\n"), std::nullopt);
    // The real shell: its arguments print the PATH it was given.
    EXPECT_TRUE(boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                      probe("/bin/sh", std::chrono::seconds(5)), boost::asio::use_future)
                    .get()
                    .has_value());
    // A shell that never finishes: none, and what it started is stopped with it.
    const auto pid_file = dir.path / "child.pid";
    EXPECT_EQ(run(fmt::format("sleep 300 &\necho $! > {}\nwait\n", pid_file.string()), std::chrono::milliseconds(300)),
              std::nullopt);
    int child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(core::tests::wait_until([&] { return !testsupport::process_running(child); }, std::chrono::seconds(3)))
        << "the program is still running";
}

core::Task<std::optional<std::string>> answer_with(std::string path) { co_return path; }
core::Task<std::optional<std::string>> answer_with_optional(std::optional<std::string> path) { co_return path; }

core::Task<std::optional<std::string>> never_answering(std::shared_ptr<core::runtime::Receiver<bool>> never,
                                                       core::runtime::Sender<bool> started) {
    (void)started.send(true);
    co_await never->receive();
    co_return "/from-the-dropped-probe";
}

core::Task<std::optional<std::string>> ask(send::LoginPathCache* cache, send::LoginPathCache::Probe probe) {
    co_return co_await cache->get(std::move(probe));
}

core::Task<std::optional<std::string>> ask_until_stopped(send::LoginPathCache* cache, send::LoginPathCache::Probe probe,
                                                         core::runtime::Receiver<bool> stop) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto r = co_await (cache->get(std::move(probe)) || stop.receive());
    if (r.index() == 0) co_return std::get<0>(r);
    co_return "dropped";
}

core::Task<void> nothing() { co_return; }

core::Task<std::optional<bool>> next_of(core::runtime::Receiver<bool> rx) { co_return co_await rx.receive(); }

// A connect cancelled while the shell runs: whoever waits on that probe runs its own, and the
// cut-short probe's answer is not kept.
TEST(McpPrograms, ACallerDroppedDuringTheProbeHandsItOn) {
    core::Runtime rt(1, 1);
    const auto strand = ::tavrel::core::runtime::fresh_strand(rt.io());
    auto on_strand = [&](auto task) { return boost::asio::co_spawn(strand, std::move(task), boost::asio::use_future); };
    send::LoginPathCache cache;
    auto never = core::runtime::make_channel<bool>();
    auto never_rx = std::make_shared<core::runtime::Receiver<bool>>(std::move(never.receiver));
    auto started = core::runtime::make_channel<bool>();
    auto stop = core::runtime::make_channel<bool>();
    auto started_tx = std::move(started.sender);
    auto first = on_strand(ask_until_stopped(
        &cache, [never_rx, started_tx] { return never_answering(never_rx, started_tx); }, std::move(stop.receiver)));
    auto started_rx = std::move(started.receiver);
    ASSERT_TRUE(on_strand(next_of(std::move(started_rx))).get());  // the first probe runs
    auto second = on_strand(ask(&cache, [] { return answer_with("/second"); }));
    for (int i = 0; i < 3; ++i) on_strand(nothing()).get();  // the second caller now waits
    (void)stop.sender.send(true);
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), "dropped");
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the waiter was left waiting";
    EXPECT_EQ(second.get(), "/second");
    // Kept from now on: no later caller probes again.
    EXPECT_EQ(on_strand(ask(&cache, [] { return answer_with("/third"); })).get(), "/second");
}

core::Task<send::McpTarget> launch(const workspace::render::RenderedRequest* request, bool probe_path,
                                   send::LoginPathCache* cache, send::LoginPathCache::Probe probe) {
    co_return co_await send::launch_stdio_mcp(request, probe_path, cache, std::move(probe));
}

// Whether the login shell is asked, and what the program then starts with.
TEST(McpPrograms, AProgramStartGetsTheLoginPathUnlessItSetsOneItself) {
    using T = workspace::McpTransport;
    using Env = std::vector<std::pair<std::string, std::string>>;
    core::Runtime rt(1, 1);
    struct Case {
        T transport;
        std::string url;
        Env env;
        bool probe_path;
        std::optional<std::string> probed;  // what the shell answers
        std::string command;
        Env started_with;
        int probes;
    };
    const Env own{{"TOKEN", "t"}};
    const Env with_path{{"TOKEN", "t"}, {"PATH", "/probed"}};
    const Case cases[] = {
        {T::stdio, "server --x", own, true, "/probed", "server --x", with_path, 1},
        {T::auto_, "  npx server \n", own, true, "/probed", "npx server", with_path, 1},
        {T::auto_, "HTTPS://example.test/mcp", own, true, "/probed", "HTTPS://example.test/mcp", with_path, 1},
        {T::auto_, "https://example.test/mcp", own, true, "/probed", "https://example.test/mcp", own, 0},
        {T::auto_, "http://127.0.0.1:1/mcp", own, true, "/probed", "http://127.0.0.1:1/mcp", own, 0},
        {T::sse, "npx server", own, true, "/probed", "npx server", own, 0},
        {T::streamable_http, "npx server", own, true, "/probed", "npx server", own, 0},
        {T::stdio, "server", {{"path", "/mine"}}, true, "/probed", "server", {{"path", "/mine"}}, 0},
        {T::stdio, "server", {{"Path", "/mine"}}, true, "/probed", "server", {{"Path", "/mine"}}, 0},
        {T::stdio, "server", own, false, "/probed", "server", own, 0},
        {T::stdio, "server", own, true, std::nullopt, "server", own, 1},
    };
    for (const auto& c : cases) {
        workspace::render::RenderedRequest rendered;
        rendered.url = c.url;
        rendered.headers = {{"X-Key", "k"}};
        workspace::render::McpCall call;
        call.transport = c.transport;
        for (const auto& [name, value] : c.env) call.env.push_back({name, value});
        call.cwd = "/srv/tools";
        rendered.mcp = std::move(call);
        send::LoginPathCache cache;
        int probes = 0;
        auto probe = [&probes, answer = c.probed]() -> core::Task<std::optional<std::string>> {
            ++probes;
            return answer_with_optional(answer);
        };
        const auto target =
            boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                  launch(&rendered, c.probe_path, &cache, probe), boost::asio::use_future)
                .get();
        EXPECT_EQ(target.command, c.command) << c.url;
        EXPECT_EQ(target.environment, c.started_with) << c.url;
        EXPECT_EQ(probes, c.probes) << c.url;
        EXPECT_EQ(target.transport, c.transport) << c.url;
        EXPECT_EQ(target.folder, "/srv/tools");
        EXPECT_EQ(target.headers, (core::http::Headers{{"X-Key", "k"}}));
        const auto connect = send::connect_request(target);
        EXPECT_EQ(connect.target, c.command);
        EXPECT_EQ(connect.env, c.started_with);
        EXPECT_EQ(connect.cwd, std::optional<std::string>("/srv/tools"));
    }
    // No folder given: the program starts in this program's own.
    EXPECT_EQ(send::connect_request(send::McpTarget{}).cwd, std::nullopt);
}

TEST(McpPrograms, TheShellIsTheUsersWhenSHELLIsText) {
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, "/bin/sh"},
        {"\xFF\xFE", "/bin/sh"},
        {"/usr/bin/zsh", "/usr/bin/zsh"},
        {"", ""},  // set, and text: run as given (it does not start, so no PATH is added)
    };
    for (const auto& [value, shell] : cases) EXPECT_EQ(send::login_shell(value), shell) << (value ? value : "unset");
}

}  // namespace
}  // namespace tavrel::api::testing
