// The connection limit making room: at the cap, the connection that has waited longest for a
// request head is closed and its place goes to the newcomer; connections past their head are
// never chosen.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "servers/core/connection_limit.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::servers {
namespace {
namespace limit_room {

struct Log {
    std::vector<TrafficEntry> entries;
    ServerEvents events{[this](ServerEvent e) {
        if (auto* t = std::get_if<TrafficEntry>(&e)) entries.push_back(*t);
    }};
};

struct Admitted {
    StopToken close;
    std::optional<ConnectionLimit::Permit> permit;
};

Admitted admit(ConnectionLimit& limit, Log& log) {
    Admitted a;
    a.permit = limit.try_admit(log.events, a.close);
    return a;
}

std::vector<bool> closed(const std::vector<Admitted>& all) {
    std::vector<bool> out;
    for (const auto& a : all) out.push_back(a.close.cancelled());
    return out;
}

TEST(ConnectionLimitRoom, TheLastPlaceIsTakenWithoutClosingAnyoneAndTheNextClosesTheOldestWaiting) {
    Log log;
    ConnectionLimit limit(3);
    std::vector<Admitted> all;
    for (int i = 0; i < 3; ++i) all.push_back(admit(limit, log));
    ASSERT_TRUE(all[0].permit && all[1].permit && all[2].permit);
    EXPECT_EQ(closed(all), (std::vector<bool>{false, false, false}));
    all.push_back(admit(limit, log));
    ASSERT_TRUE(all[3].permit);
    EXPECT_EQ(closed(all), (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(log.entries.empty());
    // The closed connection's permit gave its place away: releasing it frees nothing.
    all[0].permit.reset();
    all.push_back(admit(limit, log));
    EXPECT_EQ(closed(all), (std::vector<bool>{true, true, false, false, false}));
}

TEST(ConnectionLimitRoom, AConnectionPastItsHeadIsNotChosenAndWaitingAgainGoesToTheBackOfTheLine) {
    Log log;
    ConnectionLimit limit(3);
    std::vector<Admitted> all;
    for (int i = 0; i < 3; ++i) all.push_back(admit(limit, log));
    all[0].permit->waiting_for_head(false);  // its request is being answered
    all[1].permit->waiting_for_head(false);
    all[1].permit->waiting_for_head(true);  // answered; waits for its next head, newest in line
    all[2].permit->waiting_for_head(true);  // still waiting since its accept: keeps its place
    all.push_back(admit(limit, log));
    EXPECT_EQ(closed(all), (std::vector<bool>{false, false, true, false}));
    all.push_back(admit(limit, log));
    EXPECT_EQ(closed(all), (std::vector<bool>{false, true, true, false, false}));
}

TEST(ConnectionLimitRoom, WithNobodyWaitingTheNewcomerIsRefusedAndAReleasedPlaceIsFreeAgain) {
    Log log;
    ConnectionLimit limit(2);
    std::vector<Admitted> all;
    for (int i = 0; i < 2; ++i) all.push_back(admit(limit, log));
    for (auto& a : all) a.permit->waiting_for_head(false);
    EXPECT_FALSE(limit.try_admit(log.events, StopToken()));
    // A connection admitted without a close token (a socket kind's) is never chosen.
    EXPECT_FALSE(limit.try_admit(log.events));
    EXPECT_EQ(closed(all), (std::vector<bool>{false, false}));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].summary, "2 connections are open: new ones are closed until some end");
    all[1].permit.reset();
    auto plain = limit.try_admit(log.events);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(limit.try_admit(log.events, StopToken()));
    EXPECT_EQ(closed(all), (std::vector<bool>{false, false}));
}

// Connections mark and unmark their wait for a head on threads of their own while newcomers arrive
// at the cap: each newcomer that gets in has closed exactly one connection that was waiting, never
// one past its head, and no place is given twice.
TEST(ConnectionLimitRoom, ConnectionsMarkingTheirWaitOnOtherThreadsNeverLetMoreInThanTheCap) {
    Log log;
    constexpr int cap = 8;
    ConnectionLimit limit(cap);
    std::vector<Admitted> first;
    for (int i = 0; i < cap; ++i) first.push_back(admit(limit, log));
    std::atomic<bool> done{false};
    std::vector<std::thread> marking;
    for (auto& a : first)
        marking.emplace_back([&a, &done] {
            // A connection between requests: waiting, then past its head, and so on; it ends
            // once it is closed to make room.
            while (!done && !a.close.cancelled()) {
                a.permit->waiting_for_head(true);
                a.permit->waiting_for_head(false);
            }
        });
    std::vector<Admitted> newcomers;
    for (int i = 0; i < 200 && static_cast<int>(newcomers.size()) < cap; ++i) {
        auto a = admit(limit, log);
        if (a.permit) {
            a.permit->waiting_for_head(false);  // past its head at once: never chosen
            newcomers.push_back(std::move(a));
        }
    }
    done = true;
    for (auto& t : marking) t.join();
    int closed_first = 0;
    for (const auto& a : first) closed_first += a.close.cancelled() ? 1 : 0;
    for (const auto& a : newcomers) EXPECT_FALSE(a.close.cancelled());
    EXPECT_EQ(closed_first, static_cast<int>(newcomers.size()));
    // Every place is taken by a connection past its head: the next newcomer is refused.
    for (auto& a : first)
        if (!a.close.cancelled()) a.permit->waiting_for_head(false);
    EXPECT_FALSE(limit.try_admit(log.events, StopToken()));
    // The closed ones give nothing back as they go, the others their places: exactly those are free.
    for (auto& a : first) a.permit.reset();
    std::vector<ConnectionLimit::Permit> plain;
    for (int i = 0; i < cap - closed_first; ++i) {
        auto p = limit.try_admit(log.events);
        ASSERT_TRUE(p) << i;
        plain.push_back(std::move(*p));
    }
    EXPECT_FALSE(limit.try_admit(log.events));
}

}  // namespace limit_room
}  // namespace
}  // namespace tavrel::servers
