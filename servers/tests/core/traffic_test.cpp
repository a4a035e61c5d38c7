// The traffic log's admission window, the recorders' entries and the connection limit, with a
// clock the test moves.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "servers/core/connection_limit.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::servers {
namespace {

using Clock = std::chrono::steady_clock;

struct Log {
    std::vector<TrafficEntry> entries;
    std::vector<Stopped> stops;
    Clock::time_point now{};
    ServerEvents events{[this](ServerEvent e) {
                            if (auto* t = std::get_if<TrafficEntry>(&e)) entries.push_back(*t);
                            else stops.push_back(std::get<Stopped>(e));
                        },
                        [this] { return now; }};
};

constexpr std::string_view kLeftOut =
    " entries were left out of the log: the traffic was faster than the log keeps (at most 1000 entries or 8 MB a "
    "second). The counters include everything.";

TEST(TrafficLog, AdmitsAThousandEntriesOrEightMebibytesASecondAndReportsTheRest) {
    Log log;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(log.events.admit(true, 0)) << i;
    EXPECT_FALSE(log.events.admit(true, 0));
    EXPECT_TRUE(log.events.admit(false, 0));  // uncounted: always, and it does not roll the window early
    log.now += std::chrono::milliseconds(999);
    EXPECT_FALSE(log.events.admit(true, 0));
    EXPECT_TRUE(log.entries.empty());
    log.now += std::chrono::milliseconds(1);
    EXPECT_TRUE(log.events.admit(true, 8'388'608));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].kind, TrafficKind::info);
    EXPECT_EQ(log.entries[0].summary, "2" + std::string(kLeftOut));
    EXPECT_EQ(log.entries[0].id, 1u);
    EXPECT_FALSE(log.events.admit(true, 1));
    // A clock that goes back rolls nothing.
    log.now -= std::chrono::seconds(5);
    EXPECT_FALSE(log.events.admit(true, 1));
    log.now += std::chrono::seconds(7);
    EXPECT_FALSE(log.events.admit(true, 8'388'609));  // alone above the limit: always left out
    log.events.stopped(std::nullopt);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[1].summary, "2" + std::string(kLeftOut));
    EXPECT_EQ(log.entries[2].summary, "1" + std::string(kLeftOut));  // reported at the stop
    ASSERT_EQ(log.stops.size(), 1u);
}

TEST(TrafficLog, RecordersCountEverythingAndLogWhatIsAdmitted) {
    Log log;
    for (int i = 0; i < 1000; ++i) log.events.admit(true, 0);
    TrafficHttp exchange;
    exchange.method = "GET";
    exchange.path = "/users";
    exchange.status = 200;
    exchange.duration_ms = 12.4;
    log.events.record_http(3, "127.0.0.1:5000", exchange, 100, 200);  // left out, still counted
    log.events.connection_opened(1, "[::1]:7");
    log.events.connection_closed(1, "[::1]:7", "");
    log.events.connection_closed(1, "[::1]:7", "closed by you");  // never below zero
    log.events.data(1, "[::1]:7", TrafficDirection::in, "hi", "message");
    const auto stats = log.events.stats();
    EXPECT_EQ(stats, (ServerStats{0, 1, 2, 102, 200, 0}));
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0].summary, "#1 connected from [::1]:7");
    EXPECT_EQ(log.entries[1].summary, "Disconnected");
    EXPECT_EQ(log.entries[2].summary, "Disconnected: closed by you");
    EXPECT_EQ(http_summary(exchange), "GET /users \u2192 200 \u00b7 12 ms");
    exchange.status = 0;
    exchange.note = "reset";
    EXPECT_EQ(http_summary(exchange), "GET /users \u2192 reset \u00b7 12 ms");
}

TEST(TrafficLog, DataEntriesShowTheFirst64KiBAsTextOrBase64) {
    struct Case {
        std::string bytes;
        bool text;
        std::size_t shown;
        bool truncated;
    };
    const std::string euro = "\xE2\x82\xAC";
    const Case cases[] = {
        {std::string(65'536, 'a'), true, 65'536, false},
        {std::string(65'537, 'a'), true, 65'536, true},
        {std::string(65'535, 'a') + euro, false, 65'536, true},  // the cut character makes it binary
        {std::string("\xff\x00", 2), false, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        Log log;
        log.events.data(2, "127.0.0.1:1", TrafficDirection::out, c.bytes, "message");
        ASSERT_EQ(log.entries.size(), 1u);
        const auto& e = log.entries[0];
        EXPECT_EQ(e.text.has_value(), c.text);
        EXPECT_EQ(e.base64.has_value(), !c.text);
        if (c.text) EXPECT_EQ(e.text->size(), c.shown);
        EXPECT_EQ(e.size, c.bytes.size());
        EXPECT_EQ(e.truncated, c.truncated);
        EXPECT_EQ(e.direction, TrafficDirection::out);
    }
}

TEST(TrafficLog, EntriesWriteTheirJsonForm) {
    auto e = TrafficEntry::make(TrafficKind::error, std::nullopt, std::nullopt, "Server stopped: x");
    e.id = 4;
    e.timestamp = 1000;
    EXPECT_EQ(
        rec::to_value(e).dump(),
        R"({"id":4,"timestamp":1000.0,"kind":"error","conn":null,"peer":null,"direction":null,"summary":"Server stopped: x",)"
        R"("text":null,"base64":null,"size":0,"truncated":false,"http":null})");
}

TEST(ConnectionLimit, RefusesBeyondItsPermitsAndWarnsOnceAMinute) {
    Log log;
    ConnectionLimit limit(2, [&log] { return log.now; });
    auto a = limit.try_admit(log.events);
    auto b = limit.try_admit(log.events);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(limit.try_admit(log.events));
    EXPECT_FALSE(limit.try_admit(log.events));
    log.now += std::chrono::seconds(59);
    EXPECT_FALSE(limit.try_admit(log.events));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].summary, "2 connections are open: new ones are closed until some end");
    log.now += std::chrono::seconds(1);
    EXPECT_FALSE(limit.try_admit(log.events));
    EXPECT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.events.stats().errors, 2u);
    // A clock that went back gives no warning.
    log.now -= std::chrono::seconds(120);
    EXPECT_FALSE(limit.try_admit(log.events));
    EXPECT_EQ(log.entries.size(), 2u);
    a.reset();
    EXPECT_TRUE(limit.try_admit(log.events));
    EXPECT_EQ(log.entries.size(), 2u);
}

// Eight threads take and give back a listener's permits at once, 128 each, so that together they
// never want more than there are: every admission succeeds. Afterwards every permit is back: the
// 1024th is admitted and the next one refused.
TEST(ConnectionLimit, PermitsTakenAndGivenBackAtOnceAllComeBack) {
    Log log;
    ConnectionLimit limit(limits::connections_per_listener, [&log] { return log.now; });
    constexpr std::size_t threads = 8, each = limits::connections_per_listener / threads;
    std::atomic<std::size_t> refused{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::vector<ConnectionLimit::Permit> held;
            for (int round = 0; round < 200; ++round) {
                for (std::size_t i = 0; i < each; ++i) {
                    auto p = limit.try_admit(log.events);
                    if (p) held.push_back(std::move(*p));
                    else refused.fetch_add(1);
                }
                held.clear();
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(refused.load(), 0u);
    std::vector<ConnectionLimit::Permit> all;
    for (std::size_t i = 0; i < limits::connections_per_listener; ++i) {
        auto p = limit.try_admit(log.events);
        ASSERT_TRUE(p) << i;
        all.push_back(std::move(*p));
    }
    EXPECT_FALSE(limit.try_admit(log.events));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].summary, "1024 connections are open: new ones are closed until some end");
}

}  // namespace
}  // namespace tavrel::servers
