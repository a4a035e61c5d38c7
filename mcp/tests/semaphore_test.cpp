#include "mcp/semaphore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "mcp/tests/coro.hpp"

namespace tavrel::mcp {
namespace {

// An acquire whose wait is cancelled before it starts: it takes a permit that is free and
// nobody waits for, and otherwise gives up at once.
bool acquire_now(core::Runtime& rt, AsyncSemaphore& s) {
    core::runtime::CancelToken given_up;
    given_up.cancel();
    return testkit::run_task(rt, s.acquire(given_up));
}

TEST(AsyncSemaphore, HandsOutItsPermitsAndNoMore) {
    core::Runtime rt(1, 1);
    AsyncSemaphore s(2);
    EXPECT_TRUE(acquire_now(rt, s));
    EXPECT_TRUE(s.try_acquire());
    EXPECT_FALSE(acquire_now(rt, s));
    EXPECT_FALSE(s.try_acquire());
    s.release();
    EXPECT_TRUE(acquire_now(rt, s));
    EXPECT_FALSE(s.try_acquire());
    s.release();
    s.release();
    EXPECT_TRUE(s.try_acquire());
    EXPECT_TRUE(acquire_now(rt, s));
    EXPECT_FALSE(acquire_now(rt, s));
}

// A waiter is served by the next release; one that gave up is passed over.
TEST(AsyncSemaphore, AReleaseServesTheWaiter) {
    core::Runtime rt(1, 1);
    AsyncSemaphore s(1);
    ASSERT_TRUE(s.try_acquire());
    EXPECT_FALSE(acquire_now(rt, s));
    auto waiting = boost::asio::co_spawn(core::runtime::fresh_strand(rt.io()), s.acquire(core::runtime::CancelToken{}),
                                         boost::asio::use_future);
    s.release();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the waiter was never served";
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(s.try_acquire());
    s.release();
    EXPECT_TRUE(s.try_acquire());
}

}  // namespace
}  // namespace tavrel::mcp
