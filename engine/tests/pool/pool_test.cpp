// The pool's own decisions: the choice of connection, the request it sends, the first body
// buffer, the failure wording and the Server-Timing text.
#include "engine/pool/pool.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/http/connection.hpp"

namespace tavrel::engine::pool {
namespace {

// A connection whose only part the choice looks at is whether it is still open.
class StubConnection final : public http::detail::Connection {
public:
    explicit StubConnection(bool open) : open_(open) {}
    core::Task<http::Result<http::detail::ConnResponse>> send(std::shared_ptr<Connection>, http::RequestHead,
                                                              http::SharedBytes) override {
        co_return http::fail(http::ErrorKind::io, "not used");
    }
    bool is_open() const override { return open_; }
    bool open_;
};

std::shared_ptr<Http2Connection> pooled(std::size_t in_flight, bool open = true, bool dead = false) {
    auto c = std::make_shared<Http2Connection>();
    c->connection = std::make_shared<StubConnection>(open);
    c->in_flight = in_flight;
    c->dead = dead;
    return c;
}

TEST(PoolPick, FewestInFlightWinsEarlierOnATie) {
    OriginConnections origin;
    auto a = pooled(5), b = pooled(2), c = pooled(2);
    for (auto& x : {a, b, c}) origin.add(x);
    auto chosen = pick_http2(origin);
    EXPECT_EQ(chosen, b);
    EXPECT_EQ(b->in_flight.load(), 3u);
    EXPECT_EQ(pick_http2(origin), c);  // now 3 and 2: the third
}

TEST(PoolPick, FullClosedAndDeadConnectionsAreNeverChosen) {
    OriginConnections full;
    full.add(pooled(max_in_flight));
    full.add(pooled(max_in_flight));
    EXPECT_EQ(pick_http2(full), nullptr);
    EXPECT_EQ(full.size(), 2u);  // full ones stay for later

    OriginConnections gone;
    auto closed = pooled(0, false), dead = pooled(0, true, true);
    gone.add(closed);
    gone.add(dead);
    EXPECT_EQ(pick_http2(gone), nullptr);
    EXPECT_EQ(gone.size(), 0u);  // cleaned at the pick
}

TEST(PoolPick, ConcurrentChoosersNeverPassTheCap) {
    OriginConnections origin;
    auto only = pooled(0);
    origin.add(only);
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (pick_http2(origin)) ++got;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got.load(), static_cast<int>(max_in_flight));
    EXPECT_EQ(only->in_flight.load(), max_in_flight);
}

TEST(PoolRequest, CopiesTheHeadAndSharesANonEmptyBody) {
    const http::Headers rows{{"Accept", "*/*"}, {"X-A", "1"}, {"X-A", "2"}};
    auto body = std::make_shared<const std::string>("payload");
    auto r = build_wire_request("POST", "/p?q=1", http::HttpVersion::http2, rows, body);
    EXPECT_EQ(r.head.method, "POST");
    EXPECT_EQ(r.head.target, "/p?q=1");
    EXPECT_EQ(r.head.version, http::HttpVersion::http2);
    EXPECT_EQ(r.head.headers, rows);
    EXPECT_EQ(r.body.get(), body.get());
    auto empty = build_wire_request("POST", "/", http::HttpVersion::http11, {}, std::make_shared<const std::string>());
    EXPECT_EQ(empty.body, nullptr);
}

TEST(PoolBody, CapacityHintFromContentLength) {
    struct Case {
        std::optional<std::string> length;
        std::uint64_t limit;
        std::size_t expect;
    };
    const Case cases[] = {
        {"1048576", 10000000, 65536},
        {"300", 100, 100},
        {std::nullopt, 1000, 0},
        {"+12", 1000, 12},
        {"-5", 1000, 0},
        {"+", 1000, 0},
        {"12a", 1000, 0},
        {"99999999999999999999999", 1000, 0},
        {"1\x01", 1000, 0},
    };
    for (const auto& c : cases) {
        http::Headers rows{{"Date", "x"}};
        if (c.length) rows.push_back({"Content-Length", *c.length});
        EXPECT_EQ(capture_capacity(rows, c.limit), c.expect) << c.length.value_or("(none)");
    }
}

TEST(PoolErrors, AKeptAliveConnectionClosedBeforeAnAnswer) {
    auto e = map_send_error({"http error: connection closed before message completed", http::ErrorKind::protocol});
    EXPECT_EQ(e, (http::EngineError{"Server closed the connection without sending a response", http::ErrorKind::io}));
    const http::EngineError other{"Connection reset", http::ErrorKind::io};
    EXPECT_EQ(map_send_error(other), other);
}

TEST(PoolServerTiming, JoinsEveryValidValue) {
    EXPECT_EQ(
        server_timing_value(
            {{"Server-Timing", "db;dur=5"}, {"server-timing", "caf\xc3\xa9;dur=1"}, {"Server-Timing", "app;dur=7"}}),
        "db;dur=5, app;dur=7");
    EXPECT_EQ(server_timing_value({{"Content-Type", "text/plain"}}), std::nullopt);
    EXPECT_EQ(server_timing_value({{"Server-Timing", ""}}), "");
}

}  // namespace
}  // namespace tavrel::engine::pool
