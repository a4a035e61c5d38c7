// The body slots: a request that gives up its wait for a slot holds none and takes none from the
// holders, and a slot handed to a waiter that gives up at that moment goes on to the next one.
#include "testkit/body_slots.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <optional>

namespace tavrel::testkit {
namespace {

namespace asio = boost::asio;

// One request's turn: whether it got a slot, once its wait is over.
struct Turn {
    std::optional<bool> got;
};

core::Task<void> take_turn(std::shared_ptr<BodySlots> slots, std::shared_ptr<Turn> turn) {
    const bool held = co_await slots->acquire();
    turn->got = held;
}

// Runs what is ready until nothing is (a context that ran out of work is made to run again).
void settle(asio::io_context& io) {
    io.restart();
    io.poll();
}

// `slots` slots, all taken.
std::shared_ptr<BodySlots> all_taken(asio::io_context& io, std::size_t slots) {
    auto out = std::make_shared<BodySlots>(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        auto holder = std::make_shared<Turn>();
        asio::co_spawn(io, take_turn(out, holder), asio::detached);
        settle(io);
        EXPECT_EQ(holder->got, true);
    }
    return out;
}

TEST(BodySlots, AWaitThatIsCancelledHoldsNoSlot) {
    asio::io_context io;
    auto slots = all_taken(io, 2);
    // A third request waits, then its wait is cancelled (its task ends).
    auto leaving = std::make_shared<Turn>();
    asio::cancellation_signal cancel;
    asio::co_spawn(io, take_turn(slots, leaving), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    settle(io);
    ASSERT_FALSE(leaving->got);
    cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    EXPECT_EQ(leaving->got, false);
    // Both slots are still held: the next request waits until a holder is done.
    auto next = std::make_shared<Turn>();
    asio::co_spawn(io, take_turn(slots, next), asio::detached);
    settle(io);
    EXPECT_FALSE(next->got) << "a third body was let in while two were held";
    slots->release();
    settle(io);
    EXPECT_EQ(next->got, true);
}

TEST(BodySlots, ASlotHandedToAWaiterThatGivesUpGoesToTheNext) {
    asio::io_context io;
    auto slots = all_taken(io, 1);
    auto first = std::make_shared<Turn>();
    auto second = std::make_shared<Turn>();
    asio::cancellation_signal cancel;
    asio::co_spawn(io, take_turn(slots, first), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::co_spawn(io, take_turn(slots, second), asio::detached);
    settle(io);
    // The first waiter's wait is cancelled (the one handler run hands the cancellation to its
    // wait), and before it runs again the holder gives its slot back, to that first waiter.
    cancel.emit(asio::cancellation_type::terminal);
    io.restart();
    ASSERT_EQ(io.poll_one(), 1u);
    slots->release();
    settle(io);
    EXPECT_EQ(first->got, false);
    EXPECT_EQ(second->got, true) << "the slot went to a waiter that had left, and nobody else was woken";
    // Exactly one slot is held (the second's): a newcomer waits, and gets it once it is back.
    auto third = std::make_shared<Turn>();
    asio::co_spawn(io, take_turn(slots, third), asio::detached);
    settle(io);
    EXPECT_FALSE(third->got);
    slots->release();
    settle(io);
    EXPECT_EQ(third->got, true);
}

// Slots come back in the order they were asked for: a newcomer does not pass a waiter.
TEST(BodySlots, WaitersAreServedInTurn) {
    asio::io_context io;
    auto slots = all_taken(io, 1);
    std::array<std::shared_ptr<Turn>, 3> waiters{std::make_shared<Turn>(), std::make_shared<Turn>(),
                                                 std::make_shared<Turn>()};
    for (auto& w : waiters) asio::co_spawn(io, take_turn(slots, w), asio::detached);
    settle(io);
    for (std::size_t i = 0; i < waiters.size(); ++i) {
        slots->release();
        settle(io);
        for (std::size_t k = 0; k < waiters.size(); ++k) EXPECT_EQ(waiters[k]->got.has_value(), k <= i) << i;
    }
}

}  // namespace
}  // namespace tavrel::testkit
