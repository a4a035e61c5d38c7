#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <thread>

#include "core/runtime/offload.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::core {
namespace {

Task<std::pair<std::thread::id, std::thread::id>> where(boost::asio::thread_pool& pool) {
    auto blocking_id = co_await offload(pool, [] { return std::this_thread::get_id(); });
    co_return std::make_pair(blocking_id, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkRunsOffTheIoThreads) {
    Runtime rt(2, 2);
    auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), where(rt.blocking()),
                                     boost::asio::use_future);
    const auto [blocking_id, resumed_id] = fut.get();
    EXPECT_NE(blocking_id, resumed_id);
    EXPECT_NE(blocking_id, std::this_thread::get_id());
}

// A task spawned on a fresh strand from inside another strand does not queue behind it: here the
// outer task waits, blocking its strand, for the inner one to run.
TEST(Runtime, AFreshStrandTakenOnAStrandRunsBesideIt) {
    Runtime rt(2, 1);
    auto outer = boost::asio::make_strand(rt.io());
    std::promise<bool> inner_ran;
    auto ran = inner_ran.get_future();
    std::promise<bool> outer_done;
    boost::asio::post(outer, [&] {
        boost::asio::any_io_executor here = outer;
        auto fresh = runtime::fresh_strand(here);
        EXPECT_NE(fresh.target<boost::asio::strand<boost::asio::io_context::executor_type>>(), nullptr);
        boost::asio::post(fresh, [&] { inner_ran.set_value(true); });
        outer_done.set_value(ran.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    });
    EXPECT_TRUE(outer_done.get_future().get());
}

// A program-wide pool may outlive the runtime whose coroutine used it: once the coroutine has its
// result and the runtime is gone, the pool's thread must not touch the runtime's context again.
TEST(Runtime, APoolThatOutlivesTheRuntimeLeavesItsContextAloneAfterTheResult) {
    boost::asio::thread_pool lasting(1);
    for (int i = 0; i < 300; ++i) {
        Runtime rt(1, 1);
        auto fut = boost::asio::co_spawn(runtime::fresh_strand(rt.io()), offload(lasting, [i] { return i; }),
                                         boost::asio::use_future);
        ASSERT_EQ(fut.get(), i);
    }
    lasting.join();
}

// Work handed to a strand over the pool runs there, one piece at a time, and the strand (which
// owns shared state, unlike a plain pool executor) survives the handover.
Task<int> count_on(boost::asio::strand<boost::asio::thread_pool::executor_type> strand) {
    int count = 0;
    for (int i = 0; i < 1000; ++i) co_await offload_on(strand, [&count] { ++count; });
    co_return count;
}

TEST(Runtime, WorkOffloadedToAStrandOverThePoolRunsThere) {
    Runtime rt(2, 2);
    boost::asio::strand<boost::asio::thread_pool::executor_type> strand{rt.blocking().get_executor()};
    auto fut = boost::asio::co_spawn(runtime::fresh_strand(rt.io()), count_on(strand), boost::asio::use_future);
    EXPECT_EQ(fut.get(), 1000);
}

}  // namespace
}  // namespace tavrel::core
