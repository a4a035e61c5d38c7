// Saved MCP requests sent as requests: "http.send" and the collection runner against the small
// MCP server on standard streams (engine/tests/peers-mcp/stdio_server.js). The program starts only
// once trusted; a call's answer is an HTTP-like response that scripts test; each request of a run
// opens its own session and ends its program when its call is over.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/send/mcp_send.hpp"
#include "api/tests/recording_sink.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

fs::path mcp_peers_dir() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-mcp";
}

std::string node_program() { return testsupport::find_program("node"); }

std::string stdio_command() {
    return fmt::format("{} {}", node_program(), (mcp_peers_dir() / "stdio_server.js").string());
}

std::string text_of_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct McpRequestSend : SendFixture {
    void SetUp() override {
        if (node_program().empty() || !fs::exists(mcp_peers_dir() / "node_modules"))
            GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
    }
    Json mcp_request(std::string tool, Json arguments, std::string post = "") {
        return Json{{"name", "Tools"},
                    {"kind", "mcp"},
                    {"method", ""},
                    {"url", stdio_command()},
                    {"scripts", Json{{"preRequest", ""}, {"postResponse", std::move(post)}}},
                    {"mcp", Json{{"transport", "stdio"},
                                 {"env", Json::array({Json{{"key", "PATH"}, {"value", "/usr/bin:/bin"}}})},
                                 {"call", "tool"},
                                 {"name", std::move(tool)},
                                 {"arguments", arguments.dump()}}}};
    }
};

TEST_F(McpRequestSend, AToolCallIsAResponseThatScriptsTest) {
    const auto echo = mcp_request("echo", Json{{"message", "{{word}}"}}, R"JS(
        pm.test("status", () => pm.response.to.have.status(200));
        pm.test("text", () => pm.expect(pm.response.json().content[0].text).to.equal("Echo: hi"));
    )JS");
    // Not trusted yet: nothing starts.
    auto refused = call("http.send", send_params(echo));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::untrusted_program);
    EXPECT_EQ(refused.error().message,
              fmt::format("This request starts a program on your computer: {}. Connect from its tab once to allow it.",
                          stdio_command()));

    ASSERT_TRUE(call("mcp.trust", Json{{"request", echo}}));
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "word"}, {"value", "hi"}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));

    auto sent = call("http.send", send_params(echo));
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)["meta"]["status"], 200);
    EXPECT_EQ((*sent)["meta"]["statusText"], "OK");
    const auto& tests = (*sent)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 2u) << sent->dump();
    EXPECT_EQ(tests[0]["passed"], true);
    EXPECT_EQ(tests[1]["passed"], true) << tests.dump();

    // A JSON-RPC error answer is a response too: 500 "MCP error" with the server's error.
    auto unknown = call("http.send", send_params(mcp_request("nope", Json::object())));
    ASSERT_TRUE(unknown) << unknown.error().message;
    EXPECT_EQ((*unknown)["meta"]["status"], 500);
    EXPECT_EQ((*unknown)["meta"]["statusText"], "MCP error");
    EXPECT_NE(sent->dump().find("Echo: hi"), std::string::npos);
    EXPECT_NE(unknown->dump().find("Unknown tool: nope"), std::string::npos) << unknown->dump();

    // Each call's console entry holds the call as it went out with its response, and takes the
    // response's total time: the session's connect time with the call's own, not the time since
    // the send began.
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    std::vector<Json> entries;
    for (const auto& e : *console)
        if (e["item"].value("protocol", "") == "MCP") entries.push_back(e);
    ASSERT_EQ(entries.size(), 2u) << console->dump();
    const Json* answers[] = {&*sent, &*unknown};
    const char* bodies[] = {"Echo: hi", "Unknown tool: nope"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(bodies[i]);
        const auto& item = entries[i]["item"];
        const auto& timing = (*answers[i])["timing"];
        EXPECT_EQ(item["method"], "tools/call");
        EXPECT_EQ(item["status"], (*answers[i])["meta"]["status"]);
        EXPECT_GT(timing["totalMs"].get<double>(), timing["ttfbMs"].get<double>()) << timing.dump();
        EXPECT_EQ(item["durationMs"].get<double>(), timing["totalMs"].get<double>()) << entries[i].dump();
        auto details = call("console.details", Json{{"id", entries[i]["id"]}});
        ASSERT_TRUE(details) << details.error().message;
        EXPECT_EQ((*details)["timing"], timing) << details->dump();
        EXPECT_NE((*details)["response"]["body"]["text"].get<std::string>().find(bodies[i]), std::string::npos)
            << details->dump();
    }
}

// The reference server-everything on standard streams, connected from a tab ("mcp.connect") and
// then sent from the same tab ("http.send" under the connection's id): the call goes over the
// tab's session (one program, one initialize) and leaves it open; a request to another server
// under that id opens its own.
TEST_F(McpRequestSend, ASendUnderTheConnectionsIdGoesOverItsSession) {
    const auto everything = mcp_peers_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    Json req = mcp_request("echo", Json{{"message", "hi"}});
    req["url"] = fmt::format("{} {} stdio", node_program(), everything.string());
    ASSERT_TRUE(call("mcp.trust", Json{{"request", req}}));
    auto connected = call("mcp.connect", Json{{"connId", "tab1"}, {"request", req}});
    ASSERT_TRUE(connected) << connected.error().message;
    const int pid = (*connected)["info"]["pid"].get<int>();

    auto sent = call("http.send", send_params(req, "tab1"));
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)["meta"]["status"], 200) << sent->dump();
    EXPECT_NE(sent->dump().find("Echo: hi"), std::string::npos) << sent->dump();

    // The tab's log shows the call among its own messages, after the one initialize.
    auto methods_in = [](const std::vector<Json>& all) {
        std::vector<std::string> out;
        for (const auto& e : all)
            if (e.value("type", "") == "mcp" && e["connId"] == "tab1" && e["event"]["type"] == "message" &&
                e["event"]["direction"] == "sent" && e["event"]["method"].is_string())
                out.push_back(e["event"]["method"]);
        return out;
    };
    const auto methods = methods_in(events_->wait_for([&](const std::vector<Json>& all) {
        const auto m = methods_in(all);
        return std::find(m.begin(), m.end(), "tools/call") != m.end();
    }));
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "initialize"), 1) << Json(methods).dump();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "tools/call"), 1) << Json(methods).dump();
    // The session stays open for its tab: the same program answers the catalog.
    EXPECT_TRUE(testsupport::process_running(pid));
    auto catalog = call("mcp.catalog", Json{{"connId", "tab1"}});
    ASSERT_TRUE(catalog) << catalog.error().message;
    EXPECT_FALSE((*catalog)["tools"].empty());

    // Another server under the same id is not sent over the tab's session.
    const auto other = mcp_request("echo", Json{{"message", "there"}});
    ASSERT_TRUE(call("mcp.trust", Json{{"request", other}}));
    auto elsewhere = call("http.send", send_params(other, "tab1"));
    ASSERT_TRUE(elsewhere) << elsewhere.error().message;
    EXPECT_NE(elsewhere->dump().find("Echo: there"), std::string::npos) << elsewhere->dump();
    const auto after = methods_in(events_->of_type("mcp"));
    EXPECT_EQ(std::count(after.begin(), after.end(), "tools/call"), 1) << Json(after).dump();
    EXPECT_TRUE(testsupport::process_running(pid));

    ASSERT_TRUE(call("mcp.close", Json{{"connId", "tab1"}}));
    EXPECT_TRUE(core::tests::wait_until([&] { return !testsupport::process_running(pid); }, std::chrono::seconds(30)))
        << "the program is still running";
}

TEST(McpCallResponse, ResultErrorAndTimeOuts) {
    engine::mcp::McpServerInfo info;
    info.transport = "stdio";
    info.protocol_version = "2025-06-18";
    info.connect_ms = 12;
    send::McpCallOutcome ok;
    ok.method = "tools/call";
    ok.params = Json{{"name", "echo"}, {"arguments", Json::object()}};
    ok.result = Json{{"content", Json::array()}, {"isError", true}};
    ok.is_error = true;
    ok.elapsed_ms = 3;
    const auto r = send::mcp_call_response("node s.js", info, ok);
    EXPECT_EQ(r.head.status, 200);  // a tool's own error keeps the status
    EXPECT_EQ(r.head.status_text, "OK");
    EXPECT_EQ(r.body, ok.result->dump(2));
    EXPECT_EQ(r.head.http_version, "MCP 2025-06-18");
    EXPECT_EQ(r.head.connection.protocol, "MCP 2025-06-18 (stdio)");
    EXPECT_EQ(r.head.connection.method, "tools/call");
    EXPECT_EQ(r.head.connection.request_body_size, ok.params.dump().size());
    EXPECT_EQ(r.timing.ttfb_ms, 3);
    EXPECT_EQ(r.timing.connect_ms, 0);  // the session's connect time counts in the total alone
    EXPECT_EQ(r.timing.total_ms, 15);

    send::McpCallOutcome failed = ok;
    failed.result.reset();
    failed.error = engine::mcp::McpRpcError{-32602, "Unknown tool", std::nullopt, false};
    const auto e = send::mcp_call_response("node s.js", info, failed);
    EXPECT_EQ(e.head.status, 500);
    EXPECT_EQ(e.head.status_text, "MCP error");
    EXPECT_EQ(Json::parse(e.body),
              (Json{{"error", {{"code", -32602}, {"message", "Unknown tool"}, {"data", nullptr}}}}));

    using std::chrono::milliseconds;
    EXPECT_EQ(send::mcp_send_timeout(std::nullopt), milliseconds(60000));
    EXPECT_EQ(send::mcp_send_timeout(milliseconds(1000)), milliseconds(5000));
    EXPECT_EQ(send::mcp_send_timeout(milliseconds(9000)), milliseconds(9000));
    EXPECT_EQ(send::mcp_server_key(workspace::McpTransport::stdio, "  node s.js \n"), "Stdio\nnode s.js");
}

// A run of two requests to one server: each starts the program for its own call and ends it.
TEST(McpRunnerSend, EachRequestOfARunStartsAndEndsItsOwnProgram) {
    if (node_program().empty() || !fs::exists(mcp_peers_dir() / "node_modules"))
        GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
    const auto dir = testsupport::make_temp_dir("tavrel-mcp-run");
    const auto starts = dir / "starts.txt";
    auto write = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << text;
    };
    const auto request_yaml = [&](std::string name, int seq, std::string message) {
        return fmt::format(
            "name: {}\nseq: {}\nkind: mcp\nmethod: ''\nurl: '{}'\nmcp:\n  transport: stdio\n  env:\n"
            "  - key: PATH\n    value: /usr/bin:/bin\n  - key: MCP_START_LOG\n    value: '{}'\n"
            "  call: tool\n  name: echo\n  arguments: '{{\"message\": \"{}\"}}'\nscripts:\n  postResponse: |\n"
            "    pm.test('{}', () => pm.expect(pm.response.text()).to.include('Echo: {}'));\n",
            name, seq, stdio_command(), starts.string(), message, name, message);
    };
    write("ws/tavrel.yaml", "version: 1\nid: mcprun\nname: Tools\n");
    write("ws/requests/a.yaml", request_yaml("First", 0, "one"));
    write("ws/requests/b.yaml", request_yaml("Second", 1, "two"));

    core::Runtime rt{2, 2};
    auto sink = std::make_shared<RecordingSink>();
    auto api = Api::create(dir / "data", sink, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    auto call = [&](std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     rpc(api, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    };
    ASSERT_TRUE(call("workspace.open", Json{{"path", (dir / "ws").string()}}));
    Json trusted{{"name", "First"},
                 {"kind", "mcp"},
                 {"url", stdio_command()},
                 {"mcp", Json{{"transport", "stdio"},
                              {"env", Json::array({Json{{"key", "PATH"}, {"value", "/usr/bin:/bin"}},
                                                   Json{{"key", "MCP_START_LOG"}, {"value", starts.string()}}})}}}};
    ASSERT_TRUE(call("mcp.trust", Json{{"request", trusted}}));

    auto started = call("runner.start", Json::object());
    ASSERT_TRUE(started) << started.error().message;
    const auto events = sink->run_events((*started)["runId"].get<std::string>());
    ASSERT_EQ(events.size(), 4u) << Json(events).dump();
    for (std::size_t k : {1u, 2u}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(events[k]["result"]["status"], 200) << events[k].dump();
        ASSERT_EQ(events[k]["result"]["tests"].size(), 1u);
        EXPECT_EQ(events[k]["result"]["tests"][0]["passed"], true) << events[k].dump();
    }
    EXPECT_EQ(events[3]["summary"]["passed"], true);

    // One start per request, and each program is gone once its call is over.
    std::istringstream lines(text_of_file(starts));
    std::vector<int> pids;
    for (int pid; lines >> pid;) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_NE(pids[0], pids[1]);
    for (int pid : pids)
        EXPECT_TRUE(
            core::tests::wait_until([&] { return !testsupport::process_running(pid); }, std::chrono::seconds(30)))
            << "the program " << pid << " is still running";
    api.reset();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::api::testing
