#include "core/runtime/task_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>

#include "core/runtime/runtime.hpp"

namespace tavrel::core {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Waits an hour; tells `done` whether the hour passed.
Task<void> long_wait(std::shared_ptr<std::promise<bool>> done) {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    done->set_value(!ec);  // true: the hour passed
}

TEST(TaskGuard, ReleasingStopsTheTaskWhereItWaits) {
    Runtime rt(2, 1);
    auto done = std::make_shared<std::promise<bool>>();
    auto ended = done->get_future();
    auto guard = TaskGuard::start(asio::make_strand(rt.io()), long_wait(done));
    EXPECT_TRUE(guard.active());
    EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);  // still waiting
    guard.release();
    EXPECT_FALSE(guard.active());
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(ended.get());  // stopped, not finished
}

TEST(TaskGuard, MovingKeepsOneOwnerAndDroppingStops) {
    Runtime rt(2, 1);
    auto done = std::make_shared<std::promise<bool>>();
    auto ended = done->get_future();
    {
        auto first = TaskGuard::start(asio::make_strand(rt.io()), long_wait(done));
        TaskGuard second = std::move(first);
        EXPECT_FALSE(first.active());
        EXPECT_TRUE(second.active());
        EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);  // the move stopped nothing
    }
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(ended.get());
}

}  // namespace
}  // namespace tavrel::core
