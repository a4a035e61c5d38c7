// The MCP HTTP+SSE sender against the MCP SDK's own server in its HTTP+SSE mode (node, from
// engine/tests/peers-sio): the test reads the event stream with the HTTP client's streaming open
// and SSE parser, and drives the sender.
#include "engine/mcp_sse/sender.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "engine/http/send.hpp"
#include "engine/http/sse_parser.hpp"
#include "engine/tests/socketio/sio_test_support.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/recording_http.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::mcp_sse {
namespace {

namespace asio = boost::asio;
using Kind = McpTransportEvent::Kind;

std::filesystem::path peers_dir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers-sio"; }

std::string line_of(const std::optional<McpTransportEvent>& e) {
    if (!e) return "<none>";
    switch (e->kind) {
        case Kind::message: return "message " + e->message.dump();
        case Kind::error: return "error " + e->text;
        case Kind::closed: return "closed " + e->text;
        case Kind::stderr_line: return "stderr " + e->text;
        case Kind::notice: return "notice " + e->text;
    }
    return "?";
}

// The next event of the stream (reading more of the body as needed); none at its end.
core::Task<std::optional<http::SseEvent>> next_sse(http::BodyStream* body, http::SseParser* parser,
                                                   std::vector<http::SseEvent>* queued) {
    while (queued->empty()) {
        auto chunk = co_await body->next_chunk();
        if (!chunk || !*chunk) co_return std::nullopt;
        for (auto& e : parser->feed(**chunk)) queued->push_back(std::move(e));
    }
    auto e = std::move(queued->front());
    queued->erase(queued->begin());
    co_return e;
}

class McpSseSender : public ::testing::Test {
protected:
    void SetUp() override {
        const auto node = testsupport::find_program("node");
        if (node.empty() || !std::filesystem::exists(peers_dir() / "node_modules" / "@modelcontextprotocol")) return;
        port_ = testsupport::free_port();
        server_ = testsupport::Child({node, (peers_dir() / "mcp_sse_server.js").string(), std::to_string(port_)});
        if (!testsupport::wait_for_port(port_, std::chrono::seconds(20))) port_ = 0;
    }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

    // Starts a sender posting to `endpoint`; the test holds its outgoing sender and event receiver.
    void start(std::string endpoint) {
        auto out = core::runtime::make_channel<Json>();
        auto ev = core::runtime::make_channel<McpTransportEvent>();
        outgoing_ = std::move(out.sender);
        events_ = std::move(ev.receiver);
        SenderStart s{{},
                      &cache_,
                      nullptr,
                      std::move(endpoint),
                      {{"X-Client", "tavrel-test"}},
                      std::move(out.receiver),
                      std::move(ev.sender),
                      companion_};
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), McpSse::write_messages(std::move(s)),
                       asio::detached);
    }
    std::string event() { return line_of(socketio::testing::next(rt_, events_)); }

    core::Runtime& rt_ = socketio::testing::shared_runtime();
    http::TlsConfigCache cache_;
    std::uint16_t port_ = 0;
    testsupport::Child server_;
    std::optional<core::runtime::Sender<Json>> outgoing_;
    core::runtime::Receiver<McpTransportEvent> events_;
    std::stop_source companion_;
};

#define REQUIRE_SERVER() \
    if (port_ == 0) GTEST_FAIL() << "the node test peers are not installed (see scripts/bootstrap)"

TEST_F(McpSseSender, AcceptedPostsGiveNoEventAndTheAnswerComesOnTheStream) {
    REQUIRE_SERVER();
    auto stream = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                 http::open_with_timeout({"GET", base() + "/sse", {}, {}, {}}, cache_, {}, nullptr),
                                 asio::use_future)
                      .get();
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    http::SseParser parser;
    std::vector<http::SseEvent> queued;
    auto read = [&] {
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                              next_sse(stream->body.get(), &parser, &queued), asio::use_future)
            .get();
    };
    auto endpoint = read();
    ASSERT_TRUE(endpoint.has_value());
    ASSERT_EQ(endpoint->event, "endpoint");

    start(base() + endpoint->data);
    outgoing_->send(
        Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",
        "capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
    outgoing_->send(Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    outgoing_->send(
        Json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ping","arguments":{}}})"));
    outgoing_.reset();
    // Every post was accepted: the only event is the end, and the companion was told to stop.
    EXPECT_EQ(event(), "closed Disconnected");
    EXPECT_EQ(event(), "<none>");
    EXPECT_TRUE(companion_.stop_requested());

    // The answers came on the stream, in order.
    for (int id : {1, 2}) {
        auto answer = read();
        ASSERT_TRUE(answer.has_value());
        auto msg = Json::parse(answer->data);
        EXPECT_EQ(msg["id"], id);
        if (id == 1) EXPECT_EQ(msg["result"]["serverInfo"]["name"], "tavrel-test");
        if (id == 2) EXPECT_EQ(msg["result"]["content"][0]["text"], "pong");
    }
}

TEST_F(McpSseSender, FailedPostsBecomeErrorAnswersOrErrorEvents) {
    REQUIRE_SERVER();
    const auto request = Json::parse(R"({"jsonrpc":"2.0","id":"r-7","method":"tools/list"})");
    const auto notification = Json::parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
    const auto response = Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})");
    const auto null_id = Json::parse(R"({"jsonrpc":"2.0","id":null,"method":"x"})");
    struct Case {
        std::string endpoint;
        std::string text;  // the report (prefix for an unreachable server); empty: every post accepted
    };
    const Case cases[] = {
        {base() + "/status/299", ""},
        {base() + "/status/300", "HTTP 300 Multiple Choices: status"},
        {base() + "/broken", "HTTP 500 Internal Server Error: the store is down"},
        {base() + "/messages?sessionId=nope", "HTTP 404 Not Found: No such session"},
        {fmt::format("http://127.0.0.1:{}/messages", testsupport::free_port()), "Couldn't reach the server: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        start(c.endpoint);
        for (const auto* m : {&request, &notification, &response, &null_id}) outgoing_->send(*m);
        outgoing_.reset();
        if (c.text.empty()) {
            EXPECT_EQ(event(), "closed Disconnected");
            EXPECT_EQ(event(), "<none>");
            continue;
        }
        const auto answer = event();
        const auto prefix = R"(message {"jsonrpc":"2.0","id":"r-7","error":{"code":-32000,"message":")";
        ASSERT_TRUE(answer.starts_with(prefix + c.text)) << answer;
        for (int i = 0; i < 3; ++i) {  // the notification, the response, the request without id
            const auto e = event();
            EXPECT_TRUE(e.starts_with("error " + c.text)) << e;
        }
        EXPECT_EQ(event(), "closed Disconnected");
        EXPECT_EQ(event(), "<none>");
    }
}

// A failed POST's report quotes at most the first 1024 characters of its body, trimmed: the last
// length quoted whole, and one character more, which is left out.
TEST(McpSseBriefBody, AFailedPostQuotesUpTo1024Characters) {
    auto& rt = socketio::testing::shared_runtime();
    http::TlsConfigCache cache;
    testsupport::RecordingHttp server([](const testsupport::HttpRequest& r) {
        const std::string body = r.path() == "/long"    ? std::string(1024, 'a') + "b"
                                 : r.path() == "/blank" ? "  " + std::string(1020, 'a') + "  "
                                                        : std::string(1024, 'a');
        return testsupport::HttpReply{testsupport::http_response(500, body)};
    });
    const std::pair<std::string_view, std::string> cases[] = {
        {"/whole", std::string(1024, 'a')},
        {"/long", std::string(1024, 'a')},
        {"/blank", std::string(1020, 'a')},
    };
    for (const auto& [path, quoted] : cases) {
        SCOPED_TRACE(path);
        auto out = core::runtime::make_channel<Json>();
        auto ev = core::runtime::make_channel<McpTransportEvent>();
        SenderStart s{{}, &cache, nullptr, server.url(path), {}, std::move(out.receiver), std::move(ev.sender), {}};
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), McpSse::write_messages(std::move(s)),
                       asio::detached);
        out.sender.send(Json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
        { auto done = std::move(out.sender); }
        EXPECT_EQ(line_of(socketio::testing::next(rt, ev.receiver)), "error HTTP 500 Internal Server Error: " + quoted);
        EXPECT_EQ(line_of(socketio::testing::next(rt, ev.receiver)), "closed Disconnected");
    }
}

TEST(McpSseReplies, ErrorReplyAndStatusLine) {
    struct ReplyCase {
        std::string_view message;
        std::string_view reply;  // empty: none
    };
    const ReplyCase replies[] = {
        {R"({"jsonrpc":"2.0","id":5,"method":"m"})",
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"why"}})"},
        {R"({"method":"m","id":{"k":1}})", R"({"jsonrpc":"2.0","id":{"k":1},"error":{"code":-32000,"message":"why"}})"},
        {R"({"jsonrpc":"2.0","id":5,"result":1})", ""},
        {R"({"jsonrpc":"2.0","id":null,"method":"m"})", ""},
        {R"({"jsonrpc":"2.0","method":"m"})", ""},
        {R"([{"id":1,"method":"m"}])", ""},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.message);
        const auto r = jsonrpc_error_answer(Json::parse(c.message), "why");
        EXPECT_EQ(r ? r->dump() : "", c.reply);
    }
    http::ResponseHead head;
    const std::tuple<std::uint16_t, std::string_view, std::string_view, std::string_view> lines[] = {
        {500, "Internal Server Error", "boom", "HTTP 500 Internal Server Error: boom"},
        {404, "Not Found", "", "HTTP 404 Not Found"},
        {401, "Unauthorized", "who?", "HTTP 401 Unauthorized: the server wants credentials (set them in the Auth tab)"},
    };
    for (const auto& [status, reason, body, want] : lines) {
        head.status = status;
        head.status_text = std::string(reason);
        EXPECT_EQ(http_status_line(head, body), want);
    }
}

// A body handed out in the chunks given, then its end, or the failure given after them.
class GivenChunks final : public http::BodyStream {
public:
    GivenChunks(std::vector<std::string> chunks, std::optional<std::string> failure = std::nullopt)
        : chunks_(std::move(chunks)), failure_(std::move(failure)) {}
    core::Task<http::Result<std::optional<std::string>>> next_chunk() override {
        if (next_ < chunks_.size()) co_return std::optional<std::string>(chunks_[next_++]);
        if (failure_) co_return http::fail(http::ErrorKind::io, *failure_);
        co_return std::optional<std::string>{};
    }

private:
    std::vector<std::string> chunks_;
    std::size_t next_ = 0;
    std::optional<std::string> failure_;
};

template <class T>
T run_here(core::Task<T> task) {
    auto& rt = socketio::testing::shared_runtime();
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task), asio::use_future).get();
}

std::vector<std::string> drained(core::runtime::Receiver<McpTransportEvent>& in) {
    std::vector<std::string> out;
    std::optional<McpTransportEvent> e;
    while (in.try_receive(e) == core::runtime::Receiver<McpTransportEvent>::Poll::value) out.push_back(line_of(e));
    return out;
}

// An event stream read into messages: events cut across chunks arrive whole and in order, an
// array is a batch, blank data is no event, data that isn't JSON shows its first 200
// characters, and "endpoint" goes to the slot once and is never read as a message.
TEST(McpHttpEvents, AnEventStreamBecomesMessagesInOrder) {
    const std::string not_json(500, 'n');
    GivenChunks body({"event: endpoint\ndata: /messages?s=1\n\nda",
                      "ta: {\"id\":1}\n\ndata: [{\"id\":2},{\"id\":3}]\n\n",
                      "data:   \n\nevent: endpoint\ndata: /other\n\ndata: " + not_json + "\n\ndata: {\"id\":4}\n\n",
                      "data: {\"id\":5"});
    auto events = core::runtime::make_channel<McpTransportEvent>();
    auto slot = core::runtime::make_channel<std::string>();
    const auto ended = run_here(McpHttp::pump_events(body, events.sender, std::move(slot.sender)));
    EXPECT_EQ(ended, std::nullopt);
    const std::vector<std::string> want = {
        R"(message {"id":1})", R"(message {"id":2})",
        R"(message {"id":3})", "error The server sent an event that isn't JSON: " + std::string(200, 'n'),
        R"(message {"id":4})",
    };
    EXPECT_EQ(drained(events.receiver), want);
    std::optional<std::string> endpoint;
    ASSERT_EQ(slot.receiver.try_receive(endpoint), core::runtime::Receiver<std::string>::Poll::value);
    EXPECT_EQ(endpoint, "/messages?s=1");
    EXPECT_EQ(slot.receiver.try_receive(endpoint), core::runtime::Receiver<std::string>::Poll::closed);

    // Without a slot an "endpoint" event is ignored; a body that fails ends with its text.
    GivenChunks failing({"event: endpoint\ndata: /messages\n\ndata: {\"id\":6}\n\n"}, "the connection broke");
    auto more = core::runtime::make_channel<McpTransportEvent>();
    EXPECT_EQ(run_here(McpHttp::pump_events(failing, more.sender, std::nullopt)), "the connection broke");
    EXPECT_EQ(drained(more.receiver), std::vector<std::string>{R"(message {"id":6})"});
}

// The excerpt of an unwanted answer: what was read, trimmed, at most 1024 characters (a cut
// never splits a character); a body that fails part way gives what came before.
TEST(McpHttpEvents, TheErrorExcerptIsTheTrimmedStartOfTheBody) {
    const std::string e_acute = "\xc3\xa9";
    std::string long_text;
    for (int i = 0; i < 1030; ++i) long_text += e_acute;
    struct Case {
        std::string_view name;
        std::vector<std::string> chunks;
        std::optional<std::string> failure;
        std::string want;
    };
    std::string first_1024;
    for (int i = 0; i < 1024; ++i) first_1024 += e_acute;
    const Case cases[] = {
        {"blank around", {"  \n", "why\t", " \r\n"}, std::nullopt, "why"},
        {"empty", {}, std::nullopt, ""},
        {"past the limit", {long_text}, std::nullopt, first_1024},
        {"failing", {"half of it "}, "broken", "half of it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = std::make_unique<GivenChunks>(c.chunks, c.failure);
        EXPECT_EQ(run_here(McpHttp::read_error_excerpt(std::move(body))), c.want);
    }
}

}  // namespace
}  // namespace tavrel::engine::mcp_sse
