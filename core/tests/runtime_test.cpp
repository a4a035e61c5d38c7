#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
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

// Each lane is one thread of its own: every handler posted to it, from any thread, runs there,
// and no two lanes (nor the shared context) share a thread. The lanes are handed out in turn, and
// stop() has joined every lane's thread when it returns.
std::atomic<int> lane_threads_ended{0};

struct CountsThreadEnd {
    ~CountsThreadEnd() { lane_threads_ended.fetch_add(1); }
};

TEST(Runtime, ALaneRunsItsHandlersOnOneThreadAndStopJoinsIt) {
    lane_threads_ended = 0;
    Runtime rt(3, 1);
    ASSERT_EQ(rt.lane_count(), 3u);
    std::vector<boost::asio::any_io_executor> lanes;
    for (int i = 0; i < 3; ++i) lanes.push_back(rt.lane());
    EXPECT_EQ(rt.lane(), lanes[0]);
    EXPECT_NE(lanes[0], lanes[1]);
    EXPECT_NE(lanes[1], lanes[2]);

    constexpr int per_lane = 200;
    std::mutex mu;
    std::vector<std::set<std::thread::id>> seen(lanes.size());
    std::promise<void> all_ran;
    int left = per_lane * static_cast<int>(lanes.size());
    const auto record = [&](std::size_t k) {
        thread_local CountsThreadEnd counted;
        (void)counted;
        std::lock_guard lock(mu);
        seen[k].insert(std::this_thread::get_id());
        if (--left == 0) all_ran.set_value();
    };
    // Half the handlers come from two outside threads, half from the lanes' own handlers.
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < per_lane / 4; ++i)
                for (std::size_t k = 0; k < lanes.size(); ++k) {
                    auto lane = lanes[k];
                    boost::asio::post(lane, [&record, lane, k] {
                        record(k);
                        boost::asio::post(lane, [&record, k] { record(k); });
                    });
                }
        });
    for (auto& p : posters) p.join();
    ASSERT_EQ(all_ran.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    std::promise<std::thread::id> shared;
    boost::asio::post(rt.io(), [&] { shared.set_value(std::this_thread::get_id()); });
    const auto shared_id = shared.get_future().get();
    std::set<std::thread::id> lane_ids;
    for (const auto& ids : seen) {
        ASSERT_EQ(ids.size(), 1u);
        lane_ids.insert(*ids.begin());
    }
    EXPECT_EQ(lane_ids.size(), lanes.size());
    EXPECT_FALSE(lane_ids.contains(shared_id));
    EXPECT_FALSE(lane_ids.contains(std::this_thread::get_id()));

    rt.stop();
    EXPECT_EQ(lane_threads_ended.load(), static_cast<int>(lanes.size()));
}

// A task's frame may wait inside another context's work: a lane's call awaiting a task of the
// shared context, a shared task awaiting one of a lane. Destroyed at exit with both still waiting
// (a timer that never fires), each frame goes while everything it holds of the other context still
// stands (the AddressSanitizer run reads freed memory otherwise). Both directions, each started
// first once.
Task<void> wait_forever(std::shared_ptr<std::promise<void>> waiting) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
    waiting->set_value();
    co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<void> await_on(boost::asio::any_io_executor other, std::shared_ptr<std::promise<void>> waiting) {
    co_await boost::asio::co_spawn(runtime::fresh_strand(other), wait_forever(std::move(waiting)),
                                   boost::asio::use_awaitable);
}

TEST(Runtime, TasksWaitingAcrossLanesAndTheSharedContextAreDestroyedSafelyAtExit) {
    for (const bool lane_first : {true, false}) {
        auto rt = std::make_unique<Runtime>(2, 1);
        const auto lane = rt->lane();
        const auto shared = rt->io().get_executor();
        auto from_lane = std::make_shared<std::promise<void>>();
        auto from_shared = std::make_shared<std::promise<void>>();
        auto a = from_lane->get_future();
        auto b = from_shared->get_future();
        const auto start = [&](boost::asio::any_io_executor on, boost::asio::any_io_executor other,
                               std::shared_ptr<std::promise<void>> waiting) {
            boost::asio::co_spawn(runtime::fresh_strand(on), await_on(other, std::move(waiting)),
                                  boost::asio::detached);
        };
        if (lane_first) {
            start(lane, shared, from_lane);
            start(shared, lane, from_shared);
        } else {
            start(shared, lane, from_shared);
            start(lane, shared, from_lane);
        }
        ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        rt.reset();
    }
}

// A lane asked for after the runtime stopped is no lane: no thread is started that nothing joins.
TEST(Runtime, ALaneAskedForAfterStopStartsNoThread) {
    Runtime rt(2, 1);
    rt.stop();
    EXPECT_EQ(rt.lane(), boost::asio::any_io_executor(rt.io().get_executor()));
}

}  // namespace
}  // namespace tavrel::core
