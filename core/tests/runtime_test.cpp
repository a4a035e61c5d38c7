#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "core/runtime/offload.hpp"

namespace tavrel::core {
namespace {

Task<std::pair<std::thread::id, std::thread::id>> where(boost::asio::thread_pool& pool) {
    auto blocking_id = co_await offload(pool, [] { return std::this_thread::get_id(); });
    co_return std::make_pair(blocking_id, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkRunsOffTheIoThreads) {
    Runtime rt(2, 2);
    auto fut = boost::asio::co_spawn(rt.io(), where(rt.blocking()), boost::asio::use_future);
    const auto [blocking_id, resumed_id] = fut.get();
    EXPECT_NE(blocking_id, resumed_id);
    EXPECT_NE(blocking_id, std::this_thread::get_id());
}

}  // namespace
}  // namespace tavrel::core
