// The Streamable HTTP transport against an endpoint that answers each message as the test needs
// (engine/tests/peers-mcp/streamable_cases.js): what each kind of answer delivers, the failure
// reports for requests and notifications, and the end of a session the server forgot.
#include "engine/mcp/http.hpp"

#include <gtest/gtest.h>

#include "engine/tests/mcp/mcp_test_support.hpp"
#include "testsupport/loopback.hpp"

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
        t_ = run(McpStreamableHttp::open(std::move(target)));
    }
    // Posts a message and gives the next `lines` events.
    std::string post(std::string method, bool request, int lines) {
        Json m{{"jsonrpc", "2.0"}, {"method", method}};
        if (request) m["id"] = method;
        t_.outgoing.send(m);
        std::string all;
        for (int i = 0; i < lines; ++i) all += next_line(t_.incoming) + "\n";
        return all;
    }

    http::TlsConfigCache cache_;
    std::uint16_t port_ = 0;
    testsupport::Child server_;
    OpenedTransport t_;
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

TEST_F(McpStreamableHttpCases, A404OnceTheSessionIsKnownEndsTheTransport) {
    // Before the session id, a 404 would be an ordinary refusal; this endpoint answers 200 then.
    EXPECT_EQ(post("gone", true, 1), "message {\"jsonrpc\":\"2.0\",\"id\":\"gone\",\"result\":\"no session yet\"}\n");
    post("initialize", true, 1);
    EXPECT_EQ(post("gone", true, 1), "closed the server ended the session (HTTP 404)\n");
}

}  // namespace
}  // namespace tavrel::engine::mcp
