#include "mcp/semaphore.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>

#include "mcp/tests/coro.hpp"

namespace tavrel::mcp {
namespace {

using core::runtime::CancelToken;

bool ready(const std::future<bool>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// Runs what is ready (a context that ran out of work stops until it is restarted).
void poll(boost::asio::io_context& io) {
    io.restart();
    io.poll();
}

// An acquire that gives up when it would wait: it takes a permit that is free and nobody waits
// for, and otherwise its wait is cancelled.
bool acquire_now(AsyncSemaphore& s) {
    boost::asio::io_context io;
    CancelToken give_up;
    auto got = boost::asio::co_spawn(io, s.acquire(give_up), boost::asio::use_future);
    poll(io);
    if (!ready(got)) {
        give_up.cancel();
        poll(io);
        EXPECT_TRUE(ready(got)) << "a cancelled wait did not end";
    }
    return ready(got) && got.get();
}

TEST(AsyncSemaphore, HandsOutItsPermitsAndNoMore) {
    AsyncSemaphore s(2);
    EXPECT_TRUE(acquire_now(s));
    EXPECT_TRUE(s.try_acquire());
    EXPECT_FALSE(acquire_now(s));
    EXPECT_FALSE(s.try_acquire());
    s.release();
    EXPECT_TRUE(acquire_now(s));
    EXPECT_FALSE(s.try_acquire());
    s.release();
    s.release();
    EXPECT_TRUE(s.try_acquire());
    EXPECT_TRUE(acquire_now(s));
    EXPECT_FALSE(acquire_now(s));
}

// A waiter is served by the next release; one that gave up is passed over.
TEST(AsyncSemaphore, AReleaseServesTheWaiter) {
    core::Runtime rt(1, 1);
    AsyncSemaphore s(1);
    ASSERT_TRUE(s.try_acquire());
    EXPECT_FALSE(acquire_now(s));
    auto waiting =
        boost::asio::co_spawn(core::runtime::fresh_strand(rt.io()), s.acquire(CancelToken{}), boost::asio::use_future);
    s.release();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the waiter was never served";
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(s.try_acquire());
    s.release();
    EXPECT_TRUE(s.try_acquire());
}

// A cancelled acquire never holds a permit: not when its token was cancelled before it asked
// (with a permit free), nor when the token fires in the same turn as the release that served it.
// The permit it did not take stays with the semaphore or goes on to the next waiter.
TEST(AsyncSemaphore, ACancelledAcquireHoldsNoPermit) {
    {
        boost::asio::io_context io;
        AsyncSemaphore s(1);
        CancelToken cancelled;
        cancelled.cancel();
        auto got = boost::asio::co_spawn(io, s.acquire(cancelled), boost::asio::use_future);
        poll(io);
        ASSERT_TRUE(ready(got));
        EXPECT_FALSE(got.get()) << "cancelled before it asked";
        EXPECT_TRUE(s.try_acquire()) << "the free permit is still there";
    }
    {
        boost::asio::io_context io;
        AsyncSemaphore s(1);
        ASSERT_TRUE(s.try_acquire());
        CancelToken first;
        auto served_and_cancelled = boost::asio::co_spawn(io, s.acquire(first), boost::asio::use_future);
        auto next = boost::asio::co_spawn(io, s.acquire(CancelToken{}), boost::asio::use_future);
        poll(io);
        ASSERT_FALSE(ready(served_and_cancelled));
        ASSERT_FALSE(ready(next));
        s.release();  // serves the first waiter
        first.cancel();
        poll(io);
        ASSERT_TRUE(ready(served_and_cancelled));
        EXPECT_FALSE(served_and_cancelled.get()) << "served and cancelled in one turn";
        ASSERT_TRUE(ready(next)) << "the permit it was served did not go on to the next waiter";
        EXPECT_TRUE(next.get());
        EXPECT_FALSE(s.try_acquire());
        s.release();
        EXPECT_TRUE(s.try_acquire());
    }
}

}  // namespace
}  // namespace tavrel::mcp
