// A bounded batch read from a GraphQL subscription, against graphql-ws under node on 127.0.0.1
// (engine/tests/peers/graphql_server.js): each way a read stops, the caps of a batch counted over
// every result seen, data cut by characters, a server's error, cancellation, and a subscription
// without a message stream.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>

#include "api/send/sse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"
#include "engine/graphql/subscription.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::testing {
namespace subscription_read_test {

namespace fs = std::filesystem;
using send::AgentStreamParams;
using send::SseStop;
using Read = std::expected<send::SseReadResult, ApiError>;

class SubscriptionRead : public ::testing::Test {
protected:
    void SetUp() override {
        const auto node = testsupport::find_program("node");
        const auto peers = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "engine" / "tests" / "peers";
        if (node.empty() || !fs::exists(peers / "node_modules" / "graphql-ws"))
            GTEST_FAIL() << "node or the GraphQL peers (engine/tests/peers) are not installed: run scripts/bootstrap";
        port_ = testsupport::free_port();
        peer_ = testsupport::Child({node, (peers / "graphql_server.js").string(), "ws", std::to_string(port_),
                                    (dir_.path / "received.log").string()},
                                   dir_.path / "server.out");
        ASSERT_TRUE(testsupport::wait_for_port(port_, std::chrono::seconds(30)));
    }

    // A subscription to `field` of the peer, over graphql-ws.
    engine::graphql::GraphqlOpenRequest subscription(const std::string& field) const {
        engine::graphql::GraphqlOpenRequest g;
        g.request.method = "POST";
        g.request.url = fmt::format("http://127.0.0.1:{}/graphql", port_);
        g.request.body =
            std::make_shared<const std::string>(fmt::format(R"({{"query":"subscription {{ {} }}"}})", field));
        g.connect_url = fmt::format("ws://127.0.0.1:{}/graphql", port_);
        return g;
    }

    std::future<Read> start(std::string field, AgentStreamParams limits, send::CancelToken token = {}) {
        auto g = subscription(field);
        g.stop = token.stop_token();
        return boost::asio::co_spawn(core::runtime::fresh_strand(rt_.io()),
                                     open_and_read(std::move(g), &tls_, std::move(limits), token),
                                     boost::asio::use_future);
    }
    // Opens under a stop of its own and reads under `token`, which may be cancelled already.
    Read open_then_read(std::string field, AgentStreamParams limits, send::CancelToken token) {
        auto g = subscription(field);
        return boost::asio::co_spawn(core::runtime::fresh_strand(rt_.io()),
                                     open_settle_read(std::move(g), &tls_, std::move(limits), token),
                                     boost::asio::use_future)
            .get();
    }
    // Reads only once the subscription has ended, when every result is queued and ready.
    static core::Task<Read> open_settle_read(engine::graphql::GraphqlOpenRequest g, engine::http::TlsConfigCache* tls,
                                             AgentStreamParams limits, send::CancelToken token) {
        const auto begun = std::chrono::steady_clock::now();
        auto opening = engine::graphql::open_graphql_subscription(std::move(g), *tls, {});
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(ApiError::invalid_input("open failed: " + opened.error().message));
        auto sub = send::opened_subscription(std::move(*opened));
        if (sub.events) co_await sub.events->wait_senders_gone();
        auto reading = send::read_subscription_events(std::move(sub), std::move(limits), begun, token);
        co_return co_await std::move(reading);
    }
    Read read(std::string field, AgentStreamParams limits) { return start(std::move(field), std::move(limits)).get(); }

    static core::Task<Read> open_and_read(engine::graphql::GraphqlOpenRequest g, engine::http::TlsConfigCache* tls,
                                          AgentStreamParams limits, send::CancelToken token) {
        const auto begun = std::chrono::steady_clock::now();
        auto opening = engine::graphql::open_graphql_subscription(std::move(g), *tls, {});
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(ApiError::invalid_input("open failed: " + opened.error().message));
        auto reading = send::read_subscription_events(send::opened_subscription(std::move(*opened)), std::move(limits),
                                                      begun, token);
        co_return co_await std::move(reading);
    }

    std::string log() const {
        std::ifstream in(dir_.path / "received.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    testsupport::TempDir dir_;
    std::uint16_t port_ = 0;
    testsupport::Child peer_;
    core::Runtime rt_{2, 1};
    engine::http::TlsConfigCache tls_;
};

std::string count_payload(int n) { return fmt::format(R"({{"data":{{"count":{}}}}})", n); }

// The stops and the caps: every result counts toward maxEvents, kept or not, so a maxEvents above
// the 1000 kept still stops by count.
TEST_F(SubscriptionRead, StopsAndCapsCountEveryResultSeen) {
    struct Case {
        const char* label;
        const char* field;
        AgentStreamParams limits;
        SseStop stop;
        std::uint32_t seen, kept, not_kept;
    };
    const Case cases[] = {
        {"the server completes", "count(to: 3)", {"", 100, 60'000}, SseStop::ended, 3, 3, 0},
        {"two are enough", "count(to: 5)", {"", 2, 60'000}, SseStop::max_events, 2, 2, 0},
        {"the first next", "count(to: 5)", {"next", 2, 60'000}, SseStop::until_event, 1, 1, 0},
        {"an unknown type never comes", "count(to: 3)", {"message", 0, 60'000}, SseStop::ended, 3, 3, 0},
        {"the time is up", "forever", {"", 0, 300}, SseStop::timeout, 1, 1, 0},
        {"no limit past the kept", "count(to: 1500)", {"", 0, 60'000}, SseStop::ended, 1500, 1000, 500},
        {"a count above the kept", "count(to: 1500)", {"", 1200, 60'000}, SseStop::max_events, 1200, 1000, 200},
        {"the last count allowed", "count(to: 1500)", {"", 1000, 60'000}, SseStop::max_events, 1000, 1000, 0},
        {"the first count not kept", "count(to: 1500)", {"", 1001, 60'000}, SseStop::max_events, 1001, 1000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = read(c.field, c.limits);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(sse_stop_name(r->stopped_by), std::string(sse_stop_name(c.stop)));
        EXPECT_EQ(r->seen, c.seen);
        EXPECT_EQ(r->not_kept, c.not_kept);
        ASSERT_EQ(r->events.size(), c.kept);
        EXPECT_EQ(r->head.status, 101);
        EXPECT_FALSE(r->error);
        if (std::string_view(c.field).starts_with("count")) {
            EXPECT_EQ(r->events.front().data, count_payload(1));
            EXPECT_EQ(r->events.back().data, count_payload(static_cast<int>(c.kept)));
        }
        for (const auto& e : r->events) {
            EXPECT_EQ(e.event, "next");
            EXPECT_FALSE(e.id);
        }
    }
}

// A result's data is kept to its first 65,536 characters, counted as characters (each "é" is two
// bytes): a result of exactly 65,536 is kept whole, one more is cut.
TEST_F(SubscriptionRead, DataIsCutToItsFirst65536Characters) {
    const std::string head = R"({"data":{"long":")";
    const std::string tail = R"("}})";
    const auto chars_of = [](std::string_view text) {
        return std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    const std::size_t whole = 65'536 - head.size() - tail.size();
    for (const std::size_t chars : {std::size_t{10}, whole, whole + 1, std::size_t{70'000}}) {
        SCOPED_TRACE(chars);
        auto r = read(fmt::format("long(chars: {})", chars), {"", 1, 60'000});
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->events.size(), 1u);
        std::string full = head;
        for (std::size_t i = 0; i < chars; ++i) full += "\u00e9";
        full += tail;
        const auto& data = r->events[0].data;
        EXPECT_EQ(chars_of(data), std::min<std::ptrdiff_t>(chars_of(full), 65'536));
        EXPECT_TRUE(full.starts_with(data));
        EXPECT_EQ(data == full, chars <= whole);
    }
}

// A server's refusal of the operation is kept as the error; the subscription then ends.
TEST_F(SubscriptionRead, AServersErrorIsKept) {
    auto r = read("nope", {"", 0, 60'000});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stopped_by, SseStop::ended);
    EXPECT_TRUE(r->events.empty());
    ASSERT_TRUE(r->error);
    EXPECT_TRUE(r->error->starts_with("The server rejected the subscription")) << *r->error;
}

// Cancelling while the subscription runs answers "network", "Request cancelled", long before the
// deadline.
TEST_F(SubscriptionRead, ACancelIsRequestCancelled) {
    send::CancelToken token;
    auto running = start("forever", {"", 0, 120'000}, token);
    ASSERT_TRUE(core::tests::wait_until([&] { return log().find("forever") != std::string::npos; })) << log();
    token.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::network);
    EXPECT_EQ(r.error().message, "Request cancelled");
    EXPECT_EQ(r.error().network_kind, NetworkKind::cancelled);
}

// A cancel and results all ready at once: the reader starts its waits from a random one each
// time, so a queued result is read even though the token is cancelled, and the cancel wins too.
TEST_F(SubscriptionRead, ACancelAndAReadyResultCanEachWin) {
    send::CancelToken cancelled;
    cancelled.cancel();
    bool result_won = false, cancel_won = false;
    for (int i = 0; i < 200 && !(result_won && cancel_won); ++i) {
        auto r = open_then_read("count(to: 5)", {"", 1, 60'000}, cancelled);
        if (r) {
            EXPECT_EQ(r->stopped_by, SseStop::max_events);
            result_won = true;
        } else {
            EXPECT_EQ(r.error().message, "Request cancelled");
            cancel_won = true;
        }
    }
    EXPECT_TRUE(result_won);
    EXPECT_TRUE(cancel_won);
}

// A subscription that holds no message stream has nothing to read.
TEST_F(SubscriptionRead, NoMessageStreamHasNoResultsToRead) {
    auto r = boost::asio::co_spawn(
                 core::runtime::fresh_strand(rt_.io()),
                 send::read_subscription_events(send::OpenedSubscription{}, {}, std::chrono::steady_clock::now(), {}),
                 boost::asio::use_future)
                 .get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(r.error().message, "This connection has no results to read");
}

}  // namespace subscription_read_test
}  // namespace tavrel::api::testing
