#include "core/runtime/cancel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::core::runtime {
namespace {

namespace asio = boost::asio;

TEST(CancelToken, CancellingAParentCancelsItsChildrenAndGrandchildrenButNotTheOtherWay) {
    CancelToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();
    int callbacks = 0;
    grandchild.on_cancel([&] { ++callbacks; });

    child.cancel();
    EXPECT_TRUE(child.cancelled());
    EXPECT_TRUE(grandchild.cancelled());
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(root.cancelled());
    EXPECT_FALSE(sibling.cancelled());

    root.cancel();
    EXPECT_TRUE(sibling.cancelled());
    EXPECT_TRUE(root.stop_token().stop_requested());
    EXPECT_EQ(callbacks, 1);  // once only
    // A child grown from a cancelled token is born cancelled.
    EXPECT_TRUE(root.child().cancelled());
}

TEST(CancelToken, AWaitingTaskWakesWhenAnAncestorIsCancelledFromAnotherThread) {
    Runtime rt(2, 1);
    CancelToken root;
    auto leaf = root.child().child();
    auto waited = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), leaf.wait(), asio::use_future);
    std::thread([root] { root.cancel(); }).join();
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

Task<int> wait_and_count(ChangeSignal& s, std::uint64_t seen) {
    co_await s.wait_past(seen);
    co_return 1;
}

TEST(ChangeSignal, AWaitEndsOnceTheVersionMovesPastTheOneSeen) {
    Runtime rt(2, 1);
    ChangeSignal signal;
    const auto seen = signal.version();
    signal.notify();  // a change before the wait began is not lost
    EXPECT_EQ(
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), wait_and_count(signal, seen), asio::use_future)
            .get(),
        1);

    auto pending = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                  wait_and_count(signal, signal.version()), asio::use_future);
    signal.notify();
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace tavrel::core::runtime
