#include "core/runtime/chained_strand.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <vector>

#include "core/runtime/channel.hpp"
#include "core/runtime/runtime.hpp"

namespace tavrel::core::runtime {
namespace {

namespace asio = boost::asio;

constexpr int messages = 20000;

// Answers each value with the next one; counts when two handlers of its strand ran at once.
Task<void> answer(Receiver<int> in, Sender<int> out, std::atomic<int>& inside, std::atomic<int>& overlaps) {
    while (auto v = co_await in.receive()) {
        if (inside.fetch_add(1) != 0) ++overlaps;
        const bool sent = out.send(*v + 1);
        inside.fetch_sub(1);
        if (!sent) co_return;
    }
}

Task<std::vector<int>> ask(Sender<int> out, Receiver<int> in) {
    std::vector<int> got;
    for (int i = 0; i < messages; i += 2) {
        if (!out.send(i)) break;
        auto v = co_await in.receive();
        if (!v) break;
        got.push_back(*v);
    }
    co_return got;
}

TEST(ChainedStrand, HandsEveryMessageOverInOrderWithoutRunningTwiceAtOnce) {
    Runtime rt(4, 1);
    // Two answering tasks share one strand; each asking task has a strand of its own.
    const auto shared = chained_strand(rt.io());
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::future<void>> answering;
    std::vector<std::future<std::vector<int>>> asking;
    for (int k = 0; k < 2; ++k) {
        auto questions = make_channel<int>();
        auto answers = make_channel<int>();
        answering.push_back(
            asio::co_spawn(shared, answer(std::move(questions.receiver), std::move(answers.sender), inside, overlaps),
                           asio::use_future));
        asking.push_back(asio::co_spawn(
            chained_strand(rt.io()), ask(std::move(questions.sender), std::move(answers.receiver)), asio::use_future));
    }
    for (auto& f : asking) {
        const auto got = f.get();
        ASSERT_EQ(got.size(), std::size_t{messages / 2});
        for (int i = 0; i < messages / 2; ++i) ASSERT_EQ(got[i], 2 * i + 1);
    }
    for (auto& f : answering) f.get();
    EXPECT_EQ(overlaps.load(), 0);
}

// A strand made from a task's own chained strand is a new one beside it, not one nested in it:
// it runs while the task that made it waits for it.
Task<bool> runs_beside_its_maker() {
    auto inner = chained_strand(co_await asio::this_coro::executor);
    auto ran = co_await asio::co_spawn(
        inner, []() -> Task<bool> { co_return true; }(), asio::use_awaitable);
    co_return ran&& inner != co_await asio::this_coro::executor;
}

TEST(ChainedStrand, OverEveryKindOfExecutor) {
    Runtime rt(2, 1);
    const asio::any_io_executor plain = rt.io().get_executor();
    const asio::any_io_executor strand = asio::make_strand(rt.io());
    for (const auto& from : {plain, strand, chained_strand(rt.io()), chained_strand(strand)}) {
        EXPECT_TRUE(asio::co_spawn(chained_strand(from), runs_beside_its_maker(), asio::use_future).get());
        EXPECT_TRUE(chained_strand(from).target<asio::strand<chained_detail::chained_io_executor>>());
    }
    // An unchained strand over a chained one is a plain strand of the same context.
    const auto unchained = unchained_strand(chained_strand(rt.io()));
    EXPECT_TRUE(unchained.target<asio::strand<asio::io_context::executor_type>>());
    EXPECT_TRUE(asio::co_spawn(
                    unchained, []() -> Task<bool> { co_return true; }(), asio::use_future)
                    .get());
    // Other executors get a plain strand of their own.
    asio::thread_pool pool(1);
    const asio::any_io_executor pooled = pool.get_executor();
    EXPECT_TRUE(asio::co_spawn(
                    chained_strand(pooled), []() -> Task<bool> { co_return true; }(), asio::use_future)
                    .get());
    pool.join();
}

}  // namespace
}  // namespace tavrel::core::runtime
