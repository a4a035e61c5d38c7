#include "core/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <map>
#include <optional>
#include <array>
#include <set>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::core::runtime {
namespace {

namespace asio = boost::asio;

Task<std::vector<int>> drain(Receiver<int> rx) {
    std::vector<int> got;
    while (auto v = co_await rx.receive()) got.push_back(*v);
    co_return got;
}

TEST(Channel, ManyThreadsSendEachInOrderAndTheChannelEndsWhenEverySenderIsGone) {
    Runtime rt(2, 1);
    auto [tx, rx] = make_channel<int>();
    auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), drain(std::move(rx)), asio::use_future);
    constexpr int per_thread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([sender = tx, t] {
            for (int i = 0; i < per_thread; ++i) ASSERT_TRUE(sender.send(t * per_thread + i));
        });
    tx.reset();
    for (auto& th : threads) th.join();
    const auto got = fut.get();
    ASSERT_EQ(got.size(), 4u * per_thread);
    std::map<int, int> last;  // per sender: the last value seen
    for (int v : got) {
        const int t = v / per_thread;
        if (last.contains(t)) EXPECT_LT(last[t], v);
        last[t] = v;
    }
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.closed());
    EXPECT_FALSE(tx.send(2));
}

TEST(Channel, QueuedValuesOutliveTheirSenders) {
    auto [tx, rx] = make_channel<int>();
    tx.send(7);
    tx.reset();
    std::optional<int> v;
    EXPECT_EQ(rx.try_receive(v), Receiver<int>::Poll::value);
    EXPECT_EQ(*v, 7);
    EXPECT_EQ(rx.try_receive(v), Receiver<int>::Poll::closed);
}

Task<bool> wait_or_time_out(Receiver<int>& rx) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(10));
    auto r = co_await (rx.wait_ready() || t.async_wait(asio::use_awaitable));
    co_return r.index() == 0;
}

TEST(Channel, AStopWakesAWaitingReceiverAtOnceAndClosesIt) {
    auto [tx, rx] = make_channel<int>();
    tx.send(1);
    std::stop_source stop;
    rx.stop_when(stop.get_token());
    std::optional<int> v;
    ASSERT_EQ(rx.try_receive(v), Receiver<int>::Poll::value);
    // The task runs on this thread: once nothing is ready to run, it is parked in its wait.
    asio::io_context io;
    auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), wait_or_time_out(rx), asio::use_future);
    io.poll();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the wait ended on its own";
    stop.request_stop();
    io.run();  // ends when the task does, at the latest when its own 10 s timer fires
    EXPECT_TRUE(fut.get());
    EXPECT_TRUE(rx.stopped());
    tx.send(2);
    EXPECT_EQ(rx.try_receive(v), Receiver<int>::Poll::closed);
}

// Two tasks, each waiting on its own channel while holding the other's sender, still suspended
// when the runtime goes away: tearing it down destroys one task's frame, whose sender rings the
// other's bell while that wait is being torn down too.
Task<void> wait_holding(Receiver<int> rx, Sender<int> other, std::shared_ptr<std::promise<void>> reached) {
    reached->set_value();
    for (;;) {
        auto got = co_await rx.receive();
        if (!got) break;
    }
    other.send(0);
}

TEST(Channel, ARuntimeTornDownWhileTasksWaitOnEachOthersChannelsEndsCleanly) {
    for (int round = 0; round < 30; ++round) {
        Runtime rt(2, 1);
        auto a = make_channel<int>();
        auto b = make_channel<int>();
        auto a_reached = std::make_shared<std::promise<void>>();
        auto b_reached = std::make_shared<std::promise<void>>();
        auto a_waits = a_reached->get_future();
        auto b_waits = b_reached->get_future();
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                       wait_holding(std::move(a.receiver), b.sender, a_reached), asio::detached);
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                       wait_holding(std::move(b.receiver), a.sender, b_reached), asio::detached);
        // Both tasks are at their waits (the senders kept here keep the channels open until the
        // runtime goes); the runtime is torn down under them.
        ASSERT_EQ(a_waits.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_EQ(b_waits.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

TEST(Channel, RandomOrderDrawsEveryOrderOfThree) {
    std::set<std::vector<std::size_t>> seen;
    for (int i = 0; i < 600; ++i) seen.insert(random_order(3));
    EXPECT_EQ(seen.size(), 6u);
    // The form of a count known when compiling, of two and of three.
    std::set<std::array<std::size_t, 3>> seen_of_three;
    std::set<std::array<std::size_t, 2>> seen_of_two;
    for (int i = 0; i < 600; ++i) {
        seen_of_three.insert(random_order<3>());
        seen_of_two.insert(random_order<2>());
    }
    EXPECT_EQ(seen_of_three.size(), 6u);
    EXPECT_EQ(seen_of_two.size(), 2u);
}

}  // namespace
}  // namespace tavrel::core::runtime

namespace tavrel::core::runtime {
namespace {

TEST(Channel, AReceiverSideCloseRefusesSendsWhileTheReceiverLives) {
    auto [tx, rx] = make_channel<int>();
    ASSERT_TRUE(tx.send(1));
    rx.close();
    EXPECT_TRUE(tx.closed());
    EXPECT_FALSE(tx.send(2));
    std::optional<int> out;
    // The queued value went with the close; the sender is still there, so nothing has ended.
    EXPECT_EQ(rx.try_receive(out), Receiver<int>::Poll::empty);
    tx.reset();
    EXPECT_EQ(rx.try_receive(out), Receiver<int>::Poll::closed);
}

}  // namespace
}  // namespace tavrel::core::runtime

namespace tavrel::core::runtime {
namespace {

Task<bool> wait_with(Doorbell& bell, Receiver<int>& other) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (bell.wait() || other.wait_ready());
    co_return r.index() == 0;
}

// The loser of an || is a cancelled receive, after which Boost 1.81's channel refused sends until
// a receive waited again: a ring in that gap, before the next wait, is kept for it.
TEST(Doorbell, ARingAfterAWaitLostARaceIsKeptForTheNextWait) {
    asio::io_context io;
    Doorbell bell;
    auto [tx, rx] = make_channel<int>();
    auto first = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), wait_with(bell, rx), asio::use_future);
    io.poll();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(tx.send(1));  // the other side wins; the bell's wait is cancelled
    io.restart();
    io.poll();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(first.get());

    bell.ring();
    auto second = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), bell.wait(), asio::use_future);
    io.restart();
    io.poll();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the ring was dropped";
    EXPECT_TRUE(second.get());

    // The next wait, which mends the channel, waits for a ring of its own and gets it.
    auto third = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), bell.wait(), asio::use_future);
    io.restart();
    io.poll();
    ASSERT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "woken by no ring";
    bell.ring();
    io.restart();
    io.poll();
    ASSERT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the ring was dropped";
    EXPECT_TRUE(third.get());
}

}  // namespace
}  // namespace tavrel::core::runtime

namespace tavrel::core::runtime {
namespace {

std::size_t text_weight(const std::string& s) { return s.size(); }

// At each bound the last queue that leaves room and the first that fills it; a take makes room
// again, and one value heavier than the whole bound still goes in alone.
TEST(BoundedChannel, HasRoomUntilTheQueueHoldsItsBoundOfValuesOrWeight) {
    struct Case {
        const char* name;
        ChannelBound bound;
        std::vector<std::string> allowed;  // queued: room is left
        std::string filling;               // queued after them: no room
    };
    const std::vector<Case> cases{
        {"three values", {3, 0}, {"a", "b"}, "c"},
        {"ten bytes", {0, 10}, {"12345", "6789"}, "0"},
        {"either bound, the count first", {2, 100}, {"a"}, "b"},
        {"either bound, the weight first", {100, 4}, {"ab", "c"}, "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_channel<std::string>(c.bound, &text_weight);
        EXPECT_TRUE(tx.has_room());
        for (const auto& v : c.allowed) ASSERT_TRUE(tx.send(v));
        EXPECT_TRUE(tx.has_room());
        ASSERT_TRUE(tx.send(c.filling));
        EXPECT_FALSE(tx.has_room());
        EXPECT_TRUE(tx.send("")) << "a send is never refused for the bound";
        EXPECT_EQ(rx.queued(), c.allowed.size() + 2);
        std::optional<std::string> out;
        ASSERT_EQ(rx.try_receive(out), Receiver<std::string>::Poll::value);
        ASSERT_EQ(rx.try_receive(out), Receiver<std::string>::Poll::value);
        EXPECT_TRUE(tx.has_room());
    }
    auto [tx, rx] = make_channel<std::string>({0, 4}, &text_weight);
    ASSERT_TRUE(tx.send("much heavier than four bytes"));
    EXPECT_EQ(rx.queued_weight(), 28u);
    EXPECT_FALSE(tx.has_room());
    std::optional<std::string> out;
    ASSERT_EQ(rx.try_receive(out), Receiver<std::string>::Poll::value);
    EXPECT_EQ(rx.queued_weight(), 0u);
    EXPECT_TRUE(tx.has_room());
}

// A producer waiting for room is woken by whatever makes room or ends the channel for it.
TEST(BoundedChannel, AWaitForRoomEndsWhenTheReceiverTakesClosesGoesOrStops) {
    enum class How { take, close, drop, stop };
    for (const How how : {How::take, How::close, How::drop, How::stop}) {
        SCOPED_TRACE(static_cast<int>(how));
        asio::io_context io;
        auto ch = make_channel<std::string>({1, 0});
        auto rx = std::make_optional(std::move(ch.receiver));
        std::stop_source stop;
        rx->stop_when(stop.get_token());
        ASSERT_TRUE(ch.sender.send("x"));
        auto waiting =
            asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), ch.sender.wait_room(), asio::use_future);
        io.poll();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "waited for nothing";
        std::optional<std::string> out;
        switch (how) {
            case How::take: ASSERT_EQ(rx->try_receive(out), Receiver<std::string>::Poll::value); break;
            case How::close: rx->close(); break;
            case How::drop: rx.reset(); break;
            case How::stop: stop.request_stop(); break;
        }
        io.restart();
        io.poll();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "not woken";
        EXPECT_TRUE(ch.sender.has_room());
    }
}

Task<bool> room_or(const Sender<std::string>& tx, Receiver<int>& other) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (tx.wait_room() || other.wait_ready());
    co_return r.index() == 0;
}

// A wait for room that lost a race (the || operator cancels it) leaves the next one sound: it
// waits while the queue is full and is woken by the take that makes room.
TEST(BoundedChannel, AWaitForRoomThatLostARaceLeavesTheNextWaitSound) {
    asio::io_context io;
    auto [tx, rx] = make_channel<std::string>({1, 0});
    auto other = make_channel<int>();
    ASSERT_TRUE(tx.send("x"));
    auto first =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), room_or(tx, other.receiver), asio::use_future);
    io.poll();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_TRUE(other.sender.send(1));
    io.restart();
    io.poll();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(first.get());

    auto second = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), tx.wait_room(), asio::use_future);
    io.restart();
    io.poll();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the queue is still full";
    std::optional<std::string> out;
    ASSERT_EQ(rx.try_receive(out), Receiver<std::string>::Poll::value);
    io.restart();
    io.poll();
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the take woke nobody";
}

}  // namespace
}  // namespace tavrel::core::runtime
