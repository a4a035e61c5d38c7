// The Streamable HTTP transport against an endpoint that answers each message as the test needs
// (engine/tests/peers-mcp/streamable_cases.js): what each kind of answer delivers, the failure
// reports for requests and notifications, and the end of a session the server forgot.
#include "engine/mcp/http.hpp"

#include <gtest/gtest.h>

#include "engine/mcp_sse/sender.hpp"
#include "engine/socketio/packet.hpp"
#include "engine/tests/mcp/mcp_test_support.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/recording_http.hpp"

namespace tavrel::engine::mcp {
namespace {

using namespace testing;

class McpStreamableHttpCases : public ::testing::Test {
protected:
    void SetUp() override {
        const auto node = node_with_peers();
        if (node.empty()) GTEST_FAIL() << "node or the MCP test peers are not installed (see scripts/bootstrap)";
        port_ = testsupport::free_port();
        server_ = testsupport::Child({node, (peers_dir() / "streamable_cases.js").string(), std::to_string(port_)});
        ASSERT_TRUE(testsupport::wait_for_port(port_, std::chrono::seconds(20)));
        McpHttpTarget target{fmt::format("http://127.0.0.1:{}/mcp", port_), {}, {}, &cache_, nullptr};
        t_ = run(McpHttp::start(std::move(target)));
    }
    // Posts a message and gives the next `lines` events.
    std::string post(std::string method, bool request, int lines) {
        Json m{{"jsonrpc", "2.0"}, {"method", method}};
        if (request) m["id"] = method;
        t_.outgoing.send(m);
        std::string all;
        for (int i = 0; i < lines; ++i) all += next_line(t_.inbound) + "\n";
        return all;
    }

    http::TlsConfigCache cache_;
    std::uint16_t port_ = 0;
    testsupport::Child server_;
    McpChannel t_;
};

TEST_F(McpStreamableHttpCases, EachAnswerDeliversWhatItHolds) {
    const std::string refused =
        "error The server refused a message: HTTP 401 Unauthorized: the server wants credentials (set them in the Auth "
        "tab)\n";
    // Notifications are posted one at a time in queue order: a refused one after each case marks
    // where the case's own events (none) would have been.
    for (const char* nothing : {"accepted", "empty", "spaces", "emptyArray"}) {
        Json m{{"jsonrpc", "2.0"}, {"method", nothing}};
        t_.outgoing.send(m);
        EXPECT_EQ(post("unauthorized", false, 1), refused) << nothing;
    }
    const auto answer = [](std::string id, std::string rest) {
        return fmt::format("message {{\"jsonrpc\":\"2.0\",\"id\":\"{}\",{}}}\n", id, rest);
    };
    const auto failure = [&](std::string id, std::string text) {
        return answer(id, fmt::format("\"error\":{{\"code\":-32000,\"message\":\"{}\"}}", text));
    };
    EXPECT_EQ(post("array", true, 3),
              answer("array", "\"result\":1") + answer("array", "\"result\":2") + answer("array", "\"result\":3"));
    const std::string nbsp = "\u00a0";
    EXPECT_EQ(post("sse", true, 3), "error The server sent an event that isn't JSON: " + std::string(200, 'y') + "\n" +
                                        "error The server sent an event that isn't JSON: " + nbsp +
                                        R"({"jsonrpc":"2.0","id":"sse","result":"padded"})" + nbsp + "\n" +
                                        answer("sse", "\"result\":\"streamed\""));
    EXPECT_EQ(
        post("unauthorized", true, 1),
        failure("unauthorized", "HTTP 401 Unauthorized: the server wants credentials (set them in the Auth tab)"));
    EXPECT_EQ(post("big", true, 1), failure("big", "The server sent a message larger than 32 MB"));
    const auto broken = post("broken", true, 1);
    EXPECT_TRUE(broken.starts_with(
        "message {\"jsonrpc\":\"2.0\",\"id\":\"broken\",\"error\":{\"code\":-32000,\"message\":\"The server's answer "
        "is not JSON: "))
        << broken;
}

// Every 2xx status is an answer; 300 is the first that refuses.
TEST_F(McpStreamableHttpCases, StatusesUpTo299AreAnswers) {
    EXPECT_EQ(post("status299", true, 1),
              "message {\"jsonrpc\":\"2.0\",\"id\":\"status299\",\"result\":\"the last success status\"}\n");
    const auto refused = post("status300", true, 1);
    EXPECT_TRUE(refused.starts_with(
        "message {\"jsonrpc\":\"2.0\",\"id\":\"status300\",\"error\":{\"code\":-32000,\"message\":\"HTTP 300"))
        << refused;
}

TEST_F(McpStreamableHttpCases, A404OnceTheSessionIsKnownEndsTheTransport) {
    // Before the session id, a 404 would be an ordinary refusal; this endpoint answers 200 then.
    EXPECT_EQ(post("gone", true, 1), "message {\"jsonrpc\":\"2.0\",\"id\":\"gone\",\"result\":\"no session yet\"}\n");
    post("initialize", true, 1);
    EXPECT_EQ(post("gone", true, 1), "closed the server ended the session (HTTP 404)\n");
}

// A line or an event's data past the event-stream caps (16,777,216 bytes) is cut to the cap and
// the stream goes on: the cut answer is no JSON and is reported so, and the answer after it is
// delivered; exactly the cap is read whole. The event stream of the older HTTP+SSE transport
// reads on past a cut line too.
TEST(McpEventStreams, ALineOrAnEventPastTheCapIsCutAndTheStreamGoesOn) {
    constexpr std::size_t cap = 16'777'216;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    const std::string start = R"({"jsonrpc":"2.0","id":"big","result":)";
    // An answer whose result is `n` x's, on one line of the data field, or over two lines of it
    // (the first of half the cap).
    const auto one_line = [&](std::size_t n) { return "data: " + start + '"' + std::string(n, 'x') + "\"}\n\n"; };
    const auto two_lines = [&](std::size_t n) {
        return "data: " + start + std::string(cap / 2 - start.size(), ' ') + "\ndata: \"" + std::string(n, 'x') +
               "\"}\n\n";
    };
    const std::string after = "data: " + start + "\"after\"}\n\n";
    const std::size_t line_fit = cap - 6 - start.size() - 3, data_fit = cap - cap / 2 - 1 - 3;
    const std::string answered = "message " + start + "\"after\"}";
    const std::string cut_line =
        "error The server sent an event that isn't JSON: " +
        socketio::first_chars(start + '"' + std::string(cap, 'x'), mcp_sse::event_excerpt_chars);
    const std::string cut_data = "error The server sent an event that isn't JSON: " +
                                 socketio::first_chars(start + std::string(cap, ' '), mcp_sse::event_excerpt_chars);
    // A result of x's by its length.
    const auto shown = [&](std::string line) {
        const std::string result = "message " + start + '"';
        if (line.starts_with(result) && line.ends_with("\"}") &&
            line.find_first_not_of('x', result.size()) == line.size() - 2)
            return fmt::format("result of {} x", line.size() - result.size() - 2);
        return line.substr(0, 300);
    };
    struct Case {
        std::string_view name;
        std::string stream;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a line of the cap", one_line(line_fit), {fmt::format("result of {} x", line_fit)}},
        {"a line past the cap", one_line(line_fit + 1) + after, {cut_line, answered}},
        {"data of the cap", two_lines(data_fit), {fmt::format("result of {} x", data_fit)}},
        {"data past the cap", two_lines(data_fit + 1) + after, {cut_data, answered}},
    };
    http::TlsConfigCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RecordingHttp server(
            [&](const testsupport::HttpRequest&) { return testsupport::HttpReply(head + c.stream, true); });
        auto t = run(McpHttp::start({server.url("/mcp"), {}, {}, &cache, nullptr}));
        t.outgoing.send(Json{{"jsonrpc", "2.0"}, {"id", "big"}, {"method", "tools/list"}});
        for (const auto& line : c.lines) EXPECT_EQ(shown(next_line(t.inbound, std::chrono::seconds(60))), line);
    }

    testsupport::RecordingHttp server([&](const testsupport::HttpRequest&) {
        testsupport::HttpReply reply(head + "event: endpoint\ndata: /messages\n\ndata: " + std::string(cap - 5, 'x') +
                                     "\n\n" + after);
        reply.hold = true;
        return reply;
    });
    auto opened = run(McpSse::open({server.url("/sse"), {}, {}, &cache, nullptr}, std::chrono::seconds(20)));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(next_line(opened->inbound, std::chrono::seconds(60)),
              "error The server sent an event that isn't JSON: " +
                  socketio::first_chars(std::string(cap, 'x'), mcp_sse::event_excerpt_chars));
    EXPECT_EQ(next_line(opened->inbound, std::chrono::seconds(60)), answered);
}

// The header rows of every Streamable HTTP request: the base rows, then the session id and the
// protocol version, each only once known; an empty version never replaces a known one.
TEST(McpHttpHeaders, RowsFollowTheBaseOnlyOnceKnown) {
    const core::http::Headers base = {{"Authorization", "Bearer t"}, {"X-Trace", "1"}};
    McpHttpHeaders h;
    h.set_protocol_version("");
    EXPECT_EQ(h.request_headers(base), base);
    h.set_protocol_version("2025-06-18");
    h.set_protocol_version("");
    EXPECT_EQ(h.protocol_version(), "2025-06-18");
    auto rows = base;
    rows.push_back({"MCP-Protocol-Version", "2025-06-18"});
    EXPECT_EQ(h.request_headers(base), rows);
    h.set_session_id("abc");
    rows.insert(rows.end() - 1, {"Mcp-Session-Id", "abc"});
    EXPECT_EQ(h.request_headers(base), rows);
    EXPECT_EQ(h.request_headers({}),
              (core::http::Headers{{"Mcp-Session-Id", "abc"}, {"MCP-Protocol-Version", "2025-06-18"}}));
}

// A failed initialize over Streamable HTTP is tried again over HTTP+SSE when its message names a
// 400, 404 or 405 answer anywhere in it, written exactly so.
TEST(McpStreamableHttp, FallsBackOnlyOnTheThreeRefusals) {
    const std::pair<std::string_view, bool> cases[] = {
        {"The server answered HTTP 400", true},
        {"HTTP 404 Not Found", true},
        {"initialize: HTTP 405 (Method Not Allowed)", true},
        {"HTTP 401", false},
        {"HTTP 500", false},
        {"http 404", false},
        {"HTTP  404", false},
        {"HTTP/404", false},
        {"", false},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(is_fallback_status(message), expected) << message;
}

}  // namespace
}  // namespace tavrel::engine::mcp
