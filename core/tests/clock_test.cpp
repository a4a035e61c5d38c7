#include "core/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::core::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

Task<Clock::time_point> wake_at(std::shared_ptr<const Clock> clock, Clock::time_point when) {
    co_await clock->wait_until(when);
    co_return clock->now();
}

Task<bool> wait_or_cancel(std::shared_ptr<const Clock> clock, Clock::duration d, CancelToken token) {
    auto waited = clock->wait_for(d);
    auto cancelled = token.wait();
    auto r = co_await (std::move(waited) || std::move(cancelled));
    co_return r.index() == 0;
}

std::future<Clock::time_point> spawn_wake(Runtime& rt, const std::shared_ptr<const Clock>& clock,
                                          Clock::time_point when) {
    return asio::co_spawn(fresh_strand(rt.io()), wake_at(clock, when), asio::use_future);
}

// Each wait wakes on the advance that reaches its time, exactly at it and not a tick before,
// and a wait for a time already past completes at once.
TEST(ManualClock, AnAdvanceWakesEveryWaitDueAndNoOther) {
    Runtime rt(2, 1);
    auto clock = std::make_shared<ManualClock>();
    const auto t0 = clock->now();
    auto at5 = spawn_wake(rt, clock, t0 + 5s);
    auto at10 = spawn_wake(rt, clock, t0 + 10s);
    auto at55 = spawn_wake(rt, clock, t0 + 55s);
    ASSERT_TRUE(clock->wait_for_waiting(3));

    clock->advance(5s - 1ns);
    EXPECT_EQ(at5.wait_for(20ms), std::future_status::timeout);
    clock->advance(1ns);
    ASSERT_EQ(at5.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(at5.get(), t0 + 5s);
    EXPECT_EQ(clock->waiting(), 2u);

    clock->advance(50s);  // one step past both
    ASSERT_EQ(at10.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(at55.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(at55.get(), t0 + 55s);
    EXPECT_EQ(clock->waiting(), 0u);

    auto past = spawn_wake(rt, clock, t0 + 1s);
    ASSERT_EQ(past.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(clock->waiting(), 0u);
}

// A wait that loses a race is dropped from the clock, and one that wins it wins it.
TEST(ManualClock, AWaitRacedAgainstACancellationEndsEitherWay) {
    Runtime rt(2, 1);
    auto clock = std::make_shared<ManualClock>();
    CancelToken stop;
    auto lost = asio::co_spawn(fresh_strand(rt.io()), wait_or_cancel(clock, 30s, stop), asio::use_future);
    ASSERT_TRUE(clock->wait_for_waiting(1));
    stop.cancel();
    ASSERT_EQ(lost.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(lost.get());
    EXPECT_EQ(clock->waiting(), 0u);

    auto won = asio::co_spawn(fresh_strand(rt.io()), wait_or_cancel(clock, 30s, CancelToken{}), asio::use_future);
    ASSERT_TRUE(clock->wait_for_waiting(1));
    clock->advance(30s);
    ASSERT_EQ(won.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(won.get());
}

TEST(ManualClock, WaitingForWaitsGivesUpAfterItsLimit) {
    ManualClock clock;
    EXPECT_FALSE(clock.wait_for_waiting(1, 10ms));
    const auto t0 = clock.now();
    clock.advance(2s);
    EXPECT_EQ(clock.now() - t0, 2s);
}

TEST(RealClock, AWaitTakesItsTimeAndACancellationCutsItShort) {
    Runtime rt(2, 1);
    const auto& clock = real_clock();
    const auto t0 = clock->now();
    auto slept = spawn_wake(rt, clock, t0 + 20ms);
    ASSERT_EQ(slept.wait_for(30s), std::future_status::ready);
    EXPECT_GE(slept.get() - t0, 20ms);

    CancelToken stop;
    auto cut = asio::co_spawn(fresh_strand(rt.io()), wait_or_cancel(clock, 1h, stop), asio::use_future);
    stop.cancel();
    ASSERT_EQ(cut.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(cut.get());
}

}  // namespace
}  // namespace tavrel::core::runtime
