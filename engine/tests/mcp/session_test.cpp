// MCP sessions end to end against real servers on 127.0.0.1: a small server on standard streams
// (engine/tests/peers-mcp/stdio_server.js), the reference server-everything in its three modes,
// and small servers on the MCP SDK over HTTP (http_servers.js).
#include "engine/mcp/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "engine/tests/mcp/mcp_test_support.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::engine::mcp {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const auto answer_wait = std::chrono::milliseconds(20000);

http::TlsConfigCache& tls_cache() {
    static auto* cache = new http::TlsConfigCache();
    return *cache;
}

http::Result<McpConnection> connect(std::string target, McpTransport transport = McpTransport::auto_) {
    McpConnectRequest r;
    r.target = std::move(target);
    r.transport = transport;
    r.tls_cache = &tls_cache();
    r.options.timeout = std::chrono::milliseconds(20000);
    return run(McpClient::connect(std::move(r)));
}

McpConnection connect_ok(std::string target, McpTransport transport = McpTransport::auto_) {
    auto c = connect(target, transport);
    EXPECT_TRUE(c.has_value()) << target << ": " << (c ? "" : c.error().message);
    if (!c) throw std::runtime_error("connect failed");
    return std::move(*c);
}

McpAnswer call(const McpConnection& c, std::string method, Json params,
               std::chrono::milliseconds timeout = answer_wait) {
    return run(c.session.request(std::move(method), std::move(params), timeout));
}

std::string tool_text(const McpAnswer& a) {
    if (!a) return "error " + a.error().message;
    return (*a)["content"][0]["text"].get<std::string>();
}

void close_and_wait(McpConnection& c, std::string_view reason = "closed by the user") {
    c.session.close(reason);
    run(c.session.wait_closed());
}

std::string stdio_peer() { return fmt::format("node {}", (peers_dir() / "stdio_server.js").string()); }

// Starts a request that never gets its answer and stops waiting for it after `after`.
core::Task<void> abandon_after(McpSession session, std::chrono::milliseconds after) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, after);
    Json params = Json::object();
    params["name"] = "hang";
    co_await (session.request("tools/call", std::move(params), answer_wait) ||
              timer.async_wait(boost::asio::use_awaitable));
}

class McpStdioSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (node_with_peers().empty())
            GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
    }
};

TEST_F(McpStdioSession, ConnectsListsCallsAndReportsTraffic) {
    auto c = connect_ok(stdio_peer());
    EXPECT_EQ(c.info.transport, "stdio");
    EXPECT_EQ(c.info.name, "tavrel-stdio-peer");
    EXPECT_EQ(c.info.version, "1.2.3");
    EXPECT_EQ(c.info.protocol_version, "2025-06-18");
    EXPECT_FALSE(c.info.title.has_value());
    EXPECT_EQ(c.info.capabilities, Json::parse(R"({"tools":{}})"));
    ASSERT_TRUE(c.info.pid.has_value());
    const auto first = next_line(c.events);
    EXPECT_TRUE(first.starts_with(
        R"(sent {"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":false}},"clientInfo":{"name":"tavrel","title":"Tavrel","version":)"))
        << first;
    EXPECT_TRUE(next_line(c.events).starts_with(R"(got {"jsonrpc":"2.0","id":0,"result":)"));
    EXPECT_EQ(next_line(c.events), R"(sent {"jsonrpc":"2.0","method":"notifications/initialized"})");

    auto tools = call(c, "tools/list", Json());
    ASSERT_TRUE(tools.has_value());
    EXPECT_EQ((*tools)["tools"].size(), 3u);
    EXPECT_NE(lines_until(c.events, R"("id":1)").find(R"(sent {"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
              std::string::npos);
    EXPECT_EQ(tool_text(call(c, "tools/call", Json{{"name", "echo"}, {"arguments", {{"message", "hi"}}}})), "Echo: hi");

    // A server error comes back with its code, message and data.
    auto unknown = call(c, "tools/call", Json{{"name", "nope"}});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), (McpRpcError{-32602, "Unknown tool: nope", Json{{"name", "nope"}}}));

    // The server's own request for a method the client does not offer gets -32601.
    auto sampled = Json::parse(tool_text(call(c, "tools/call", Json{{"name", "sample"}})));
    EXPECT_EQ(sampled["error"],
              Json::parse(R"({"code":-32601,"message":"Tavrel doesn't support sampling/createMessage"})"));
    const int pid = static_cast<int>(*c.info.pid);
    close_and_wait(c);
    EXPECT_FALSE(testsupport::process_running(pid));
    auto rest = lines_until(c.events, "closed ");
    EXPECT_TRUE(rest.ends_with("closed the program exited\n")) << rest;
}

// The description as the front end gets it: every key in its place, null where the server or the
// transport gives nothing.
TEST_F(McpStdioSession, TheServersDescriptionIsWrittenWithEveryKey) {
    auto c = connect_ok(stdio_peer());
    ASSERT_TRUE(c.info.pid.has_value());
    Json expected = Json::object();
    expected["transport"] = "stdio";
    expected["protocolVersion"] = "2025-06-18";
    expected["name"] = "tavrel-stdio-peer";
    expected["title"] = nullptr;
    expected["version"] = "1.2.3";
    expected["instructions"] = nullptr;
    expected["capabilities"] = Json::parse(R"({"tools":{}})");
    expected["sessionId"] = nullptr;
    expected["pid"] = *c.info.pid;
    expected["connectMs"] = c.info.connect_ms;
    EXPECT_EQ(rec::to_value(c.info), expected);
    close_and_wait(c);
}

TEST_F(McpStdioSession, TimedOutAndAbandonedRequestsAreCancelledTowardsTheServer) {
    auto c = connect_ok(stdio_peer());
    auto late = call(c, "tools/call", Json{{"name", "hang"}}, 300ms);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "The server didn't answer tools/call within 300ms");
    EXPECT_NE(
        lines_until(c.events, "stderr got notifications/cancelled").find(R"({"requestId":1,"reason":"Timed out"})"),
        std::string::npos);

    // The caller gives up (its task is stopped): the request is cancelled with "Cancelled".
    run(abandon_after(c.session, 200ms));
    EXPECT_NE(
        lines_until(c.events, "stderr got notifications/cancelled").find(R"({"requestId":2,"reason":"Cancelled"})"),
        std::string::npos);

    // Closing fails a waiting request with the reason and stops the program.
    auto waiting = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime().io()),
                                         c.session.request("tools/call", Json{{"name", "hang"}}, answer_wait),
                                         boost::asio::use_future);
    // Closed once the server has the request: its traffic is logged before it is queued, so
    // closing at that point could refuse the queuing instead.
    lines_until(c.events, R"(stderr got tools/call {"name":"hang"})");
    close_and_wait(c, "closed by the user");
    auto failed = waiting.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "The connection closed (closed by the user)");
    EXPECT_EQ(call(c, "ping", Json()).error().message, "The connection is closed");
}

// A program that answers the handshake and exits ends the session; a request made after that is
// still written (the writer takes it) and ends by its time-out, as nothing reads answers any more.
TEST(McpSessionEnd, ARequestAfterTheEndIsSentAndTimesOut) {
    const auto dir = testsupport::make_temp_dir("tavrel-mcp-end");
    std::ofstream(dir / "peer.sh")
        << "read line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"protocolVersion\":\"2025-06-18\","
           "\"capabilities\":{},\"serverInfo\":{\"name\":\"brief\",\"version\":\"1\"}}}'\n"
           "read line\n";
    auto c = connect_ok(fmt::format("sh {}", (dir / "peer.sh").string()));
    EXPECT_TRUE(lines_until(c.events, "closed ").ends_with("closed the program exited\n"));
    run(c.session.wait_closed());

    auto late = call(c, "ping", Json(), 50ms);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message, "The server didn't answer ping within 50ms");
    EXPECT_EQ(next_line(c.events), R"(sent {"jsonrpc":"2.0","id":1,"method":"ping"})");
    std::filesystem::remove_all(dir);
}

// A scripted server on standard streams whose every line is fixed: the ids the client uses are
// known in advance (0 for initialize, then 1, 2, ...), so the script answers them by number.
TEST(McpScriptedServer, AnswersAreMatchedByTheirIdsWhateverElseTheyHold) {
    const auto dir = testsupport::make_temp_dir("tavrel-mcp-script");
    std::ofstream(dir / "peer.sh")
        << "read line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{}}'\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}'\n"
           "read line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"serverInfo\":{\"name\":\"quirky\",\"version\":\"1\"}}}'\n"
           "read line\n"
           "read line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1.5,\"message\":\"both\"},\"result\":{}}'\n"
           "read line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"n\":1}}'\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"n\":2}}'\n"
           "read line\nread line\n"
           "read line\nread line\n"
           "exit 0\n";
    auto c = connect_ok(fmt::format("sh {}", (dir / "peer.sh").string()));
    EXPECT_EQ(c.info.name, "quirky");
    EXPECT_EQ(c.info.protocol_version, "");
    EXPECT_TRUE(c.info.capabilities.is_null());
    const std::vector<std::string> handshake = {
        R"(got {"jsonrpc":"2.0","id":"0","result":{}})",
        R"(got {"jsonrpc":"2.0","id":7,"method":"ping"})",
        R"(sent {"jsonrpc":"2.0","id":7,"result":{}})",
        R"(got {"jsonrpc":"2.0","id":0,"result":{"serverInfo":{"name":"quirky","version":"1"}}})",
        "notice The server answered with protocol version , which Tavrel doesn't know",
        R"(sent {"jsonrpc":"2.0","method":"notifications/initialized"})",
    };
    next_line(c.events);  // the initialize request
    for (const auto& line : handshake) EXPECT_EQ(next_line(c.events), line);

    // An error wins over a result; a code that is no integer gives 0. Null params are left out.
    auto both = call(c, "a", Json());
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), McpRpcError::from_json(Json{{"code", 0}, {"message", "both"}}));
    EXPECT_EQ(next_line(c.events), R"(sent {"jsonrpc":"2.0","id":1,"method":"a"})");
    next_line(c.events);

    // The first of two answers with one id completes the request; the second is only logged.
    auto twice = call(c, "b", Json::object());
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(*twice, Json::parse(R"({"n":1})"));
    EXPECT_EQ(next_line(c.events), R"(sent {"jsonrpc":"2.0","id":2,"method":"b","params":{}})");
    EXPECT_EQ(next_line(c.events), R"(got {"jsonrpc":"2.0","id":2,"result":{"n":1}})");
    EXPECT_EQ(next_line(c.events), R"(got {"jsonrpc":"2.0","id":2,"result":{"n":2}})");

    // A zero time-out gives up at once and tells the server.
    auto at_once = call(c, "z", Json(), 0ms);
    ASSERT_FALSE(at_once.has_value());
    EXPECT_EQ(at_once.error().message, "The server didn't answer z within 0ms");
    EXPECT_EQ(next_line(c.events), R"(sent {"jsonrpc":"2.0","id":3,"method":"z"})");
    EXPECT_EQ(
        next_line(c.events),
        R"(sent {"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3,"reason":"Timed out"}})");

    // The program ends while two requests wait: both fail with its reason, and one end is reported.
    auto first = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime().io()),
                                       c.session.request("w", Json(), answer_wait), boost::asio::use_future);
    auto second = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime().io()),
                                        c.session.request("w", Json(), answer_wait), boost::asio::use_future);
    for (auto* waiting : {&first, &second}) {
        auto failed = waiting->get();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().message, "The connection closed (the program exited)");
    }
    auto rest = lines_until(c.events, "closed ");
    EXPECT_TRUE(rest.ends_with("closed the program exited\n")) << rest;
    run(c.session.wait_closed());
    std::filesystem::remove_all(dir);
}

// A time-out longer than the clock can count from now sets no deadline: the handshake and the
// request wait for their answers.
TEST(McpScriptedServer, ATimeOutPastWhatTheClockHoldsSetsNoDeadline) {
    const auto dir = testsupport::make_temp_dir("tavrel-mcp-forever");
    std::ofstream(dir / "peer.sh")
        << "read line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"protocolVersion\":\"2025-06-18\"}}'\n"
           "read line\nread line\n"
           "echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}'\n"
           "read line\n";
    for (const auto wait : {std::chrono::milliseconds::max(), std::chrono::milliseconds::max() / 1000}) {
        McpConnectRequest r;
        r.target = fmt::format("sh {}", (dir / "peer.sh").string());
        r.options.timeout = wait;
        auto c = run(McpClient::connect(std::move(r)));
        ASSERT_TRUE(c.has_value()) << wait.count() << ": " << c.error().message;
        auto answer = call(*c, "ping", Json(), wait);
        ASSERT_TRUE(answer.has_value()) << wait.count() << ": " << answer.error().message;
        EXPECT_EQ(*answer, Json::object());
        close_and_wait(*c);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(McpStdioSession, ConnectFailuresCarryTheProgramsLastLines) {
    struct Case {
        std::string target;
        McpTransport transport;
        std::string message;
    };
    std::string last;
    for (int i = 6; i <= 25; ++i) last += fmt::format("\nline{}", i);
    const Case cases[] = {
        {" \t ", McpTransport::auto_, "Enter the server's URL, or the command that starts it"},
        {"HTTPS://example.com/mcp", McpTransport::streamable_http,
         "'HTTPS://example.com/mcp' is not an http:// or https:// URL"},
        {"node x.js", McpTransport::sse, "'node x.js' is not an http:// or https:// URL"},
        {"/bin/sh -c 'for i in $(seq 1 25); do echo line$i >&2; [ $i = 3 ] && echo \"  \" >&2; done; exit 1'",
         McpTransport::auto_,
         "The server closed the connection: the program exited with code 1\n\nThe program's last lines:" + last},
    };
    for (const auto& c : cases) {
        auto r = connect(c.target, c.transport);
        ASSERT_FALSE(r.has_value()) << c.target;
        EXPECT_EQ(r.error().message, c.message) << c.target;
    }
}

TEST_F(McpStdioSession, RepeatedConnectAndCloseLeavesNoProgramRunning) {
    std::vector<int> pids;
    for (int i = 0; i < 100; ++i) {
        auto c = connect_ok(stdio_peer());
        pids.push_back(static_cast<int>(*c.info.pid));
        close_and_wait(c);
    }
    for (int pid : pids) EXPECT_FALSE(testsupport::process_running(pid)) << pid;
}

// --- server-everything ------------------------------------------------------------------------

std::string everything() {
    return (peers_dir() / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js")
        .string();
}

class McpEverything : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = node_with_peers();
        if (node_.empty()) GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
    }
    // Starts server-everything in an HTTP mode; its base URL.
    std::string serve(std::string mode) {
        port_ = testsupport::free_port();
        server_ = testsupport::Child(
            {testsupport::find_program("env"), fmt::format("PORT={}", port_), node_, everything(), mode});
        EXPECT_TRUE(testsupport::wait_for_port(port_, std::chrono::seconds(20)));
        return fmt::format("http://127.0.0.1:{}", port_);
    }

    // The catalog and calls every transport must carry.
    void exercise(const McpConnection& c) {
        EXPECT_EQ(c.info.name, "mcp-servers/everything");
        auto tools = call(c, "tools/list", Json());
        ASSERT_TRUE(tools.has_value());
        std::vector<std::string> names;
        for (const auto& t : (*tools)["tools"]) names.push_back(t["name"]);
        EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
        EXPECT_EQ(tool_text(call(c, "tools/call", Json{{"name", "echo"}, {"arguments", {{"message", "hello"}}}})),
                  "Echo: hello");
        EXPECT_EQ(call(c, "ping", Json()).value_or(Json()), Json::object());
        for (const char* list : {"resources/list", "resources/templates/list", "prompts/list"})
            EXPECT_TRUE(call(c, list, Json()).has_value()) << list;
        // The server asks for the client's roots; the client offers none.
        auto roots = call(c, "tools/call", Json{{"name", "get-roots-list"}, {"arguments", Json::object()}});
        EXPECT_TRUE(roots.has_value()) << roots.error().message;
        auto slow = call(
            c, "tools/call",
            Json{{"name", "trigger-long-running-operation"}, {"arguments", {{"duration", 30}, {"steps", 3}}}}, 500ms);
        ASSERT_FALSE(slow.has_value());
        EXPECT_EQ(slow.error().message, "The server didn't answer tools/call within 500ms");
    }

    std::string node_;
    std::uint16_t port_ = 0;
    testsupport::Child server_;
};

TEST_F(McpEverything, OverStandardStreams) {
    auto c = connect_ok(fmt::format("{} {} stdio", node_, everything()));
    exercise(c);
    const int pid = static_cast<int>(*c.info.pid);
    close_and_wait(c);
    EXPECT_FALSE(testsupport::process_running(pid));
}

TEST_F(McpEverything, OverStreamableHttp) {
    auto c = connect_ok(serve("streamableHttp") + "/mcp");
    EXPECT_EQ(c.info.transport, "Streamable HTTP");
    EXPECT_TRUE(c.info.session_id.has_value());
    exercise(c);
    close_and_wait(c);
}

TEST_F(McpEverything, OverHttpAndServerSentEvents) {
    const auto base = serve("sse");
    auto c = connect_ok(base + "/sse", McpTransport::sse);
    EXPECT_EQ(c.info.transport, "HTTP+SSE");
    exercise(c);
    close_and_wait(c);
}

// --- small SDK servers over HTTP --------------------------------------------------------------

class McpHttpPeers : public ::testing::Test {
protected:
    void SetUp() override {
        const auto node = node_with_peers();
        if (node.empty()) GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
        port_ = testsupport::free_port();
        log_ = dir_.path / "requests.log";
        server_ = testsupport::Child(
            {node, (peers_dir() / "http_servers.js").string(), std::to_string(port_), log_.string()});
        ASSERT_TRUE(testsupport::wait_for_port(port_, std::chrono::seconds(20)));
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::TempDir dir_;
    std::filesystem::path log_;
    std::uint16_t port_ = 0;
    testsupport::Child server_;
};

TEST_F(McpHttpPeers, AServerRefusingStreamableHttpIsReachedOverTheOlderTransport) {
    auto c = connect_ok(url("/legacy/mcp"));
    EXPECT_EQ(c.info.transport, "HTTP+SSE");
    const auto events = lines_until(c.events, "notice ");
    EXPECT_NE(
        events.find("notice The server didn't take Streamable HTTP (The server refused to initialize: HTTP 405 Method "
                    "Not Allowed: Method Not Allowed (-32000)); using the older HTTP+SSE transport"),
        std::string::npos)
        << events;
    EXPECT_EQ(tool_text(call(c, "tools/call", Json{{"name", "echo"}, {"arguments", {{"message", "old"}}}})),
              "Echo: old");
    close_and_wait(c);

    auto explicit_choice = connect(url("/legacy/mcp"), McpTransport::streamable_http);
    ASSERT_FALSE(explicit_choice.has_value());
    EXPECT_EQ(explicit_choice.error().message,
              "The server refused to initialize: HTTP 405 Method Not Allowed: Method Not Allowed (-32000)");
}

TEST_F(McpHttpPeers, EventStreamsThatCannotCarryASessionAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"/foreign/sse",
         fmt::format("The server asked for messages to go to another site (http://127.0.0.1:{}/messages); "
                     "Tavrel only sends them to {}",
                     port_ + 1, url("/foreign/sse"))},
        {"/foreign299/sse",
         fmt::format("The server asked for messages to go to another site (http://127.0.0.1:{}/messages); "
                     "Tavrel only sends them to {}",
                     port_ + 1, url("/foreign299/sse"))},
        {"/plain", R"(The server didn't open an MCP event stream (HTTP 200 OK: {"hello":"world"}))"},
        {"/refused300/sse", "The server didn't open an MCP event stream (HTTP 300 Multiple Choices: not now)"},
    };
    for (const auto& [path, message] : cases) {
        auto r = connect(url(path), McpTransport::sse);
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error(), (http::EngineError{message, http::ErrorKind::protocol})) << path;
    }
}

int open_sockets() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target.string().starts_with("socket:")) ++n;
    }
    return n;
}

TEST_F(McpHttpPeers, ClosingDeletesTheSessionAndLeavesNoSocket) {
    {
        auto warm = connect_ok(url("/modern/mcp"));
        close_and_wait(warm);
    }
    const int before = open_sockets();
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto c = connect_ok(url("/modern/mcp"));
        ASSERT_TRUE(c.info.session_id.has_value());
        ids.push_back(*c.info.session_id);
        EXPECT_EQ(tool_text(call(c, "tools/call", Json{{"name", "echo"}, {"arguments", {{"message", "x"}}}})),
                  "Echo: x");
        close_and_wait(c);
    }
    const auto seen = log();
    for (const auto& id : ids) EXPECT_NE(seen.find("DELETE " + id + "\n"), std::string::npos) << id;
    EXPECT_TRUE(core::tests::wait_until([&] { return open_sockets() <= before; }))
        << open_sockets() << " sockets open, " << before << " before";
}

}  // namespace
}  // namespace tavrel::engine::mcp
