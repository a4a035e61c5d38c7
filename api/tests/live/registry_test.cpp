#include "api/live/registry.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tavrel::api::live {
namespace {

using core::runtime::make_channel;

workspace::SocketOutgoing text(std::string t) { return workspace::SocketOutgoing{workspace::SocketText{std::move(t)}}; }

std::optional<std::string> next_text(core::runtime::Receiver<workspace::SocketOutgoing>& r) {
    std::optional<workspace::SocketOutgoing> m;
    if (r.try_receive(m) != core::runtime::Receiver<workspace::SocketOutgoing>::Poll::value) return std::nullopt;
    return std::get<workspace::SocketText>(*m).text;
}

// What an older connection left running (its periodic sender, its scripts) carries that
// connection's generation: once a newer connection opens under the same id, its sends are
// refused and nothing reaches the newer one.
TEST(LiveRegistry, ASendOfAnOlderConnectionNeverReachesTheNewerOneOfTheSameId) {
    LiveRegistry reg;
    auto first = make_channel<workspace::SocketOutgoing>();
    const auto old_generation = reg.next_generation();
    LiveConnection c1;
    c1.generation = old_generation;
    c1.outgoing = first.sender;
    reg.insert_replacing(LiveWire::socket, "c", std::move(c1));
    ASSERT_TRUE(reg.send("c", old_generation, text("one")));
    EXPECT_EQ(next_text(first.receiver), "one");

    auto second = make_channel<workspace::SocketOutgoing>();
    const auto new_generation = reg.next_generation();
    LiveConnection c2;
    c2.generation = new_generation;
    c2.outgoing = second.sender;
    reg.insert_replacing(LiveWire::socket, "c", std::move(c2));

    auto stale = reg.send("c", old_generation, text("late"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, socket_not_connected);
    EXPECT_EQ(next_text(second.receiver), std::nullopt);

    // The newer connection's own sends, and a user's send that names no generation, go out.
    ASSERT_TRUE(reg.send("c", new_generation, text("two")));
    ASSERT_TRUE(reg.send("c", std::nullopt, text("three")));
    EXPECT_EQ(next_text(second.receiver), "two");
    EXPECT_EQ(next_text(second.receiver), "three");
}

}  // namespace
}  // namespace tavrel::api::live
