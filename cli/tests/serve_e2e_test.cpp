// `tavrel serve` end to end: the built program serves a saved server of a workspace folder on
// 127.0.0.1, curl and the MCP inspector's command-line client talk to it, and Ctrl-C (SIGINT),
// SIGTERM or the end of its input stops it with the documented exit status.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "cli/tests/run_binary.hpp"
#include "core/json/json.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::testing {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ServeWorkspace {
    ServeWorkspace() {
        const auto r = dir.path / "ws";
        std::filesystem::create_directories(r / "servers");
        std::filesystem::create_directories(r / "environments");
        std::ofstream(r / "tavrel.yaml")
            << "version: 1\nid: serve-e2e\nname: Serve\nvariables:\n- key: who\n  value: workspace\n";
        std::ofstream(r / "environments" / "dev.yaml")
            << "name: Dev\nvariables:\n- key: greeting\n  value: hello from dev\n- key: who\n  value: dev\n"
               "- key: apiKey\n  value: s3cret\n  secret: true\n";
        std::ofstream(r / "environments" / "prod.yaml")
            << "name: Prod\nvariables:\n- key: greeting\n  value: hello from prod\n";
        std::ofstream(r / "servers" / "mock.yaml")
            << "name: Mock\nkind: http\nhost: 127.0.0.1\nport: 0\nhttp:\n  routes:\n"
               "  - method: GET\n    path: /hello\n    status: 200\n    body: '{{greeting}} to {{who}}'\n"
               "  - method: GET\n    path: /key\n    status: 200\n    body: 'key={{apiKey}}'\n";
        std::ofstream(r / "servers" / "tools.yaml")
            << "name: Tools\nkind: mcp\nhost: 127.0.0.1\nport: 0\nmcp:\n  tools:\n  - name: weather\n"
               "    description: The forecast\n    result: 'sunny in {{args.city}}'\n";
        // The desktop program's remembered choice of environment for this workspace.
        std::filesystem::create_directories(dir.path / "data");
        std::ofstream(dir.path / "data" / "state.json") << R"({"recent":[],"activeEnv":{"serve-e2e":"dev"}})";
        root = r.string();
    }
    // `tavrel serve ARGS` in the background with its output in files; `pid` once it runs.
    struct Running {
        std::future<Outcome> done;
        std::filesystem::path out;
        int pid = 0;
    };
    Running start(const std::string& args) {
        Running r;
        r.out = dir.path / fmt::format("out{}.txt", ++runs);
        const auto pid_file = dir.path / fmt::format("pid{}.txt", runs);
        const auto line =
            fmt::format("TAVREL_DATA_DIR='{}' sh -c 'echo $$ > \"{}\"; exec {} serve {}' > '{}'",
                        (dir.path / "data").string(), pid_file.string(), TAVREL_BINARY, args, r.out.string());
        r.done = std::async(std::launch::async, [line] { return run_command(line); });
        for (int i = 0; i < 1500 && r.pid == 0; ++i) {
            const auto text = slurp(pid_file);
            if (!text.empty() && text.back() == '\n') r.pid = std::stoi(text);
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return r;
    }
    // The output once it holds `part` (what it holds after 30 s).
    static std::string wait_for(const std::filesystem::path& out, std::string_view part) {
        std::string text;
        for (int i = 0; i < 1500; ++i) {
            text = slurp(out);
            if (contains(text, part)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    testsupport::TempDir dir{"tavrel-serve"};
    std::string root;
    int runs = 0;
};

std::string url_in(const std::string& text) {
    const auto at = text.find("http://");
    return text.substr(at, text.find_first_of(" \n", at) - at);
}

TEST(ServeCommand, ServesUntilCtrlCWithTheRememberedEnvironmentAndNoSecrets) {
    ServeWorkspace w;
    auto serving = w.start(w.root + " Mock");
    ASSERT_NE(serving.pid, 0);
    auto text = ServeWorkspace::wait_for(serving.out, "Serving");
    ASSERT_TRUE(contains(text, "Serving 'Mock' (http) at http://127.0.0.1:")) << text;
    const auto url = url_in(text);
    EXPECT_EQ(run_command("curl -s --max-time 10 " + url + "/hello", true).out, "hello from dev to workspace");
    EXPECT_EQ(run_command("curl -s --max-time 10 " + url + "/key", true).out, "key={{apiKey}}");
    text = ServeWorkspace::wait_for(serving.out, "GET /key");
    EXPECT_TRUE(contains(text, "GET /hello")) << text;
    ::kill(serving.pid, SIGINT);
    const auto done = serving.done.get();
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 5 " + url + "/hello", true).out, "000");
}

TEST(ServeCommand, JsonLinesAndAChosenEnvironmentUntilSigterm) {
    ServeWorkspace w;
    auto serving = w.start(w.root + " mock --env Prod --json");
    ASSERT_NE(serving.pid, 0);
    auto text = ServeWorkspace::wait_for(serving.out, "\n");
    auto first = Json::parse(text.substr(0, text.find('\n')));
    EXPECT_EQ(first["name"], "Mock");
    EXPECT_EQ(first["serverId"], "mock");
    EXPECT_EQ(first["runId"].get<std::string>().size(), 36u);
    const std::string url = first["url"];
    EXPECT_EQ(run_command("curl -s --max-time 10 " + url + "/hello", true).out, "hello from prod to workspace");
    // The first line names the server's kind too, so wait for the request's own path; the traffic
    // line is written by its own thread a moment after curl has its answer.
    text = ServeWorkspace::wait_for(serving.out, "\"path\":\"/hello\"");
    bool seen = false;
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line still being written
        auto entry = Json::parse(text.substr(at, end - at));
        EXPECT_TRUE(entry.contains("summary"));
        if (entry["kind"] == "http") {
            seen = true;
            EXPECT_EQ(entry["http"]["path"], "/hello");
            EXPECT_EQ(entry["http"]["status"], 200);
        }
        at = end + 1;
    }
    EXPECT_TRUE(seen) << text;
    ::kill(serving.pid, SIGTERM);
    EXPECT_EQ(serving.done.get().status, 0);
}

// A socket mock's lines mark what came in and what went out each with its arrow.
TEST(ServeCommand, ASocketMocksLinesMarkWhatCameInAndWhatWentOut) {
    ServeWorkspace w;
    std::ofstream(std::filesystem::path(w.root) / "servers" / "echo.yaml")
        << "name: Echo\nkind: tcp\nhost: 127.0.0.1\nport: 0\n";
    auto serving = w.start(w.root + " Echo");
    ASSERT_NE(serving.pid, 0);
    auto text = ServeWorkspace::wait_for(serving.out, "Serving");
    const auto at = text.find("tcp://");
    ASSERT_NE(at, std::string::npos) << text;
    const auto address = text.substr(at + 6, text.find_first_of(" \n", at) - at - 6);
    const auto colon = address.rfind(':');
    const auto client = fmt::format(
        "python3 -c 'import socket; s = socket.create_connection((\"{}\", {}), 20); s.sendall(b\"ping\\n\"); "
        "print(s.recv(100).decode(), end=\"\")'",
        address.substr(0, colon), address.substr(colon + 1));
    EXPECT_EQ(run_command(client, true).out, "ping\n");
    text = ServeWorkspace::wait_for(serving.out, " -> ");
    EXPECT_TRUE(contains(text, " <- ")) << text;
    EXPECT_TRUE(contains(text, " -> ")) << text;
    // A line shows 200 characters of what was sent, its line ends as spaces; a longer one is cut
    // there with "…".
    const auto send_line = [&](char c, std::size_t n) {
        return run_command(fmt::format("python3 -c 'import socket; s = socket.create_connection((\"{}\", {}), 20); "
                                       "s.sendall(b\"{}\\n\"); print(len(s.recv(300)), end=\"\")'",
                                       address.substr(0, colon), address.substr(colon + 1), std::string(n, c)),
                           true)
            .out;
    };
    EXPECT_EQ(send_line('x', 199), "200");
    EXPECT_EQ(send_line('y', 200), "201");
    text = ServeWorkspace::wait_for(serving.out, std::string(200, 'y') + "\u2026");
    EXPECT_TRUE(contains(text, ": " + std::string(199, 'x') + " \n")) << text;
    EXPECT_TRUE(contains(text, ": " + std::string(200, 'y') + "\u2026\n")) << text;
    EXPECT_FALSE(contains(text, std::string(201, 'y'))) << text;
    ::kill(serving.pid, SIGINT);
    EXPECT_EQ(serving.done.get().status, 0);
}

TEST(ServeCommand, AWrongCommandLineOrAFailedStartExitsWithTwo) {
    ServeWorkspace w;
    const auto held = testsupport::free_port();
    std::ofstream(std::filesystem::path(w.root) / "servers" / "fixed.yaml")
        << fmt::format("name: Fixed\nkind: tcp\nhost: 127.0.0.1\nport: {}\n", held);
    testsupport::Child holder;
    const auto socat = testsupport::find_program("socat");
    if (!socat.empty()) {
        holder = testsupport::Child({socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", held), "PIPE"});
        ASSERT_TRUE(testsupport::wait_for_port(held));
    }
    struct Case {
        std::string args;
        std::string message;
    };
    std::vector<Case> cases = {
        {w.root + " Nope", "tavrel serve: Server 'Nope' not found in "},
        {w.root + " Mock --env Staging", "tavrel serve: Environment 'Staging' not found in "},
        {w.root + " Mock --stdio", "tavrel serve: --stdio serves MCP servers only; 'Mock' is a http server"},
        {w.root, "server is required"},
        {(w.dir.path / "nowhere").string() + " Mock", "tavrel serve: "},
    };
    if (!socat.empty())
        cases.push_back({w.root + " Fixed", fmt::format("tavrel serve: Port {} is already in use by ",
                                                        held)});  // by socat, named when it can be
    for (const auto& c : cases) {
        const auto done = tavrel("serve " + c.args);
        EXPECT_EQ(done.status, 2) << c.args << "\n" << done.out;
        EXPECT_TRUE(contains(done.out, c.message)) << c.args << "\n" << done.out;
    }
    const auto help = tavrel("serve --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "1 when the server ended with an error, 2 when the command line was wrong"))
        << help.out;
}

// A mock's fallback proxy and a relay's TLS target go out with the client options of the
// desktop's settings in the data folder: without them the test's own certificate is refused, with
// its certificate among the trusted ones the backend answers through both.
TEST(ServeCommand, TheProxyAndTheRelayGoOutWithTheDesktopsSettings) {
    const auto nginx = testsupport::find_program("nginx");
    const auto openssl = testsupport::find_program("openssl");
    if (nginx.empty() || openssl.empty()) GTEST_SKIP() << "nginx or openssl is missing";
    ServeWorkspace w;
    const auto site = w.dir.path / "nginx";
    std::filesystem::create_directories(site);
    const auto key = (site / "key.pem").string();
    const auto cert = (site / "cert.pem").string();
    ASSERT_TRUE(testsupport::make_loopback_certificate(openssl, key, cert));
    const auto secure = testsupport::free_port();
    testsupport::write_nginx_conf(site, fmt::format(R"(
server {{
  listen 127.0.0.1:{0} ssl;
  ssl_certificate {1};
  ssl_certificate_key {2};
  location / {{ default_type text/plain; return 200 "from the backend"; }}
}}
)",
                                                    secure, cert, key));
    auto backend = testsupport::start_nginx(site, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(secure));
    const auto servers = std::filesystem::path(w.root) / "servers";
    std::ofstream(servers / "front.yaml") << fmt::format(
        "name: Front\nkind: http\nhost: 127.0.0.1\nport: 0\nhttp:\n  fallback: proxy\n"
        "  proxyUrl: https://127.0.0.1:{}\n",
        secure);
    std::ofstream(servers / "relay.yaml") << fmt::format(
        "name: Relay\nkind: tcpProxy\nhost: 127.0.0.1\nport: 0\nproxy:\n  target: 127.0.0.1:{}\n"
        "  upstreamTls: true\n",
        secure);
    struct Case {
        std::string settings;  // "" for no settings file
        std::string proxied;   // the answer through the mock: body and status
        std::string relayed;   // what comes back through the relay
    };
    const Case cases[] = {
        {"", "502", ""},
        {fmt::format(R"({{"tls":{{"caCertPath":"{}"}}}})", cert), "from the backend 200", "from the backend"},
    };
    const auto settings_file = w.dir.path / "data" / "settings.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        std::filesystem::remove(settings_file);
        if (!c.settings.empty()) std::ofstream(settings_file) << c.settings;
        auto front = w.start(w.root + " Front");
        ASSERT_NE(front.pid, 0);
        auto text = ServeWorkspace::wait_for(front.out, "Serving");
        ASSERT_TRUE(contains(text, "Serving 'Front' (http) at ")) << text;
        auto got = run_command("curl -s --max-time 20 -w ' %{http_code}' " + url_in(text) + "/any", true).out;
        if (c.proxied == "502") EXPECT_TRUE(got.ends_with(" 502") && contains(got, "certificate")) << got;
        else EXPECT_EQ(got, c.proxied);
        ::kill(front.pid, SIGINT);
        EXPECT_EQ(front.done.get().status, 0);

        auto relay = w.start(w.root + " Relay");
        ASSERT_NE(relay.pid, 0);
        text = ServeWorkspace::wait_for(relay.out, "Serving");
        const auto at = text.find("tcp://");
        ASSERT_NE(at, std::string::npos) << text;
        const auto address = text.substr(at + 6, text.find_first_of(" \n", at) - at - 6);
        EXPECT_EQ(run_command("curl -s --max-time 20 http://" + address + "/any", true).out, c.relayed);
        // What went to the target and what came back are each marked with their arrow.
        if (!c.relayed.empty()) {
            text = ServeWorkspace::wait_for(relay.out, "<= ");
            EXPECT_TRUE(contains(text, " => ") && contains(text, "GET /any")) << text;
            EXPECT_TRUE(contains(text, " <= ") && contains(text, "from the backend")) << text;
        }
        ::kill(relay.pid, SIGINT);
        EXPECT_EQ(relay.done.get().status, 0);
    }
}

TEST(ServeCommand, StdioAnswersMcpUntilTheInputEnds) {
    ServeWorkspace w;
    const auto lines =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}\n)"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"}\n)"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"weather","arguments":{"city":"Rome"}}}\n)"
        "not json\n";
    // Grouped, so the line's own redirection of standard error is not replaced by run_command's.
    const auto err = w.dir.path / "stderr.txt";
    const auto done = run_command(fmt::format("{{ printf '{}' | {} serve {} tools --stdio 2>'{}'; }}", lines,
                                              TAVREL_BINARY, w.root, err.string()),
                                  true);
    EXPECT_EQ(done.status, 0);
    std::vector<Json> answers;
    std::size_t at = 0;
    while (at < done.out.size()) {
        const auto end = done.out.find('\n', at);
        answers.push_back(Json::parse(done.out.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(answers.size(), 3u) << done.out;
    std::map<std::string, Json> by_id;
    for (const auto& a : answers) by_id[a["id"].dump()] = a;
    EXPECT_EQ(by_id["1"]["result"]["serverInfo"].is_object(), true) << done.out;
    EXPECT_EQ(by_id["2"]["result"]["content"][0]["text"], "sunny in Rome") << done.out;
    EXPECT_EQ(by_id["null"]["error"]["code"], -32700) << done.out;
    const auto traffic = slurp(err);
    EXPECT_TRUE(contains(traffic, "tools/call weather")) << traffic;
    EXPECT_TRUE(contains(traffic, "end of input")) << traffic;

    // The MCP inspector starts the command line itself and talks to it.
    const auto inspector = std::filesystem::path(TAVREL_SOURCE_DIR) / "servers" / "tests" / "peers-mcp" /
                           "node_modules" / "@modelcontextprotocol" / "inspector-cli" / "build";
    if (testsupport::find_program("node").empty() || !std::filesystem::exists(inspector / "cli.js"))
        GTEST_SKIP() << "node or the MCP inspector is missing (scripts/bootstrap installs it)";
    // Started as a configured stdio server, the way an agent application starts one.
    const auto config = w.dir.path / "mcp.json";
    Json configured = Json::object();
    configured["mcpServers"]["tavrel"]["command"] = TAVREL_BINARY;
    configured["mcpServers"]["tavrel"]["args"] = Json::array({"serve", w.root, "Tools", "--stdio"});
    std::ofstream(config) << configured.dump();
    const auto listed = run_command(
        fmt::format("cd '{}' && timeout 60 node cli.js --cli --config '{}' --server tavrel --method tools/list",
                    inspector.string(), config.string()),
        true);
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_TRUE(contains(listed.out, "\"weather\"")) << listed.out;
}

}  // namespace
}  // namespace tavrel::testing
