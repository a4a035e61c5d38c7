#include "core/runtime/cancel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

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
    const auto registration = grandchild.on_cancel([&] { ++callbacks; });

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

TEST(CancelToken, ADroppedRegistrationIsNeverCalledAndAKeptOneOnceOnly) {
    CancelToken token;
    std::vector<std::string> calls;
    auto kept = token.on_cancel([&] { calls.emplace_back("kept"); });
    std::optional<CancelRegistration> dropped = token.on_cancel([&] { calls.emplace_back("dropped"); });
    auto moved_from = token.on_cancel([&] { calls.emplace_back("moved"); });
    auto moved_to = std::move(moved_from);
    moved_from.reset();  // empty after the move: dropping it leaves the callback where it went
    dropped.reset();
    // Assigning over a registration drops the callback it held.
    auto replaced = token.on_cancel([&] { calls.emplace_back("replaced"); });
    replaced = token.on_cancel([&] { calls.emplace_back("replacement"); });

    token.cancel();
    token.cancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"kept", "moved", "replacement"}));

    // On a cancelled token the callback runs at once and there is nothing left to hold.
    auto late = token.on_cancel([&] { calls.emplace_back("late"); });
    EXPECT_EQ(calls.back(), "late");
    late.reset();
    EXPECT_EQ(calls.size(), 4u);

    // A registration may outlive its token; dropping it then does nothing.
    std::optional<CancelToken> gone{std::in_place};
    auto outliving = gone->on_cancel([&] { calls.emplace_back("never"); });
    gone.reset();
    outliving.reset();
    EXPECT_EQ(calls.size(), 4u);
}

TEST(CancelToken, RegisteringAndDroppingReleasesEachCallbackSoALongLivedTokenKeepsNone) {
    CancelToken session;
    // Each callback holds a share of `marker`: once its registration is dropped the share must be
    // gone, so the token keeps nothing of the rounds before.
    const auto marker = std::make_shared<int>(0);
    for (int round = 0; round < 10000; ++round) {
        auto registration = session.on_cancel([marker] { ++*marker; });
        ASSERT_EQ(marker.use_count(), 2) << round;
        registration.reset();
        ASSERT_EQ(marker.use_count(), 1) << round;
    }
    session.cancel();
    EXPECT_EQ(*marker, 0);
}

TEST(CancelToken, ACallbackMayDropItsOwnRegistrationAndOthersWithoutWaitingForItself) {
    CancelToken token;
    std::optional<CancelRegistration> self;
    std::optional<CancelRegistration> later;
    int later_calls = 0;
    self.emplace(token.on_cancel([&] {
        self.reset();   // running here: no wait for itself
        later.reset();  // not run yet: never runs
    }));
    later.emplace(token.on_cancel([&] { ++later_calls; }));
    token.cancel();
    EXPECT_FALSE(self.has_value());
    EXPECT_EQ(later_calls, 0);
}

// A cancel on one thread and a drop on another: once the drop returns the callback has either
// finished or will never start, so what it uses may be freed then. The box is freed right after
// the drop; a callback still running on it would be a use after free (the address sanitizer run
// reports it), and one started after the drop is counted.
TEST(CancelToken, ACancelRacingADropNeverRunsTheCallbackAfterTheDropReturns) {
    for (int round = 0; round < 2000; ++round) {
        CancelToken token;
        auto box = std::make_unique<std::atomic<int>>(0);
        std::atomic<bool> dropped{false};
        std::atomic<int> after_drop{0};
        std::atomic<bool> go{false};
        // A callback that takes a while, so the drop often comes while it runs.
        auto registration = token.on_cancel([&dropped, &after_drop, counter = box.get()] {
            for (int i = 0; i < 200; ++i) {
                if (dropped.load()) ++after_drop;
                counter->fetch_add(1);
            }
        });
        std::thread canceller([&] {
            while (!go.load()) std::this_thread::yield();
            token.cancel();
        });
        go.store(true);
        registration.reset();
        dropped.store(true);
        box.reset();
        canceller.join();
        ASSERT_EQ(after_drop.load(), 0) << round;
    }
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
