#include "api/live/registry.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <utility>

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

// A file stream is registered by connId only, whatever carries it (a WebSocket, a socket, a gRPC
// session). A connect stops the one under its id only when it replaces a connection of its own
// wire there: a socket connect under an id that only a gRPC session or a WebSocket uses leaves
// that stream running.
TEST(LiveRegistry, AConnectStopsTheFileStreamOfItsIdOnlyWhenItReplacesAConnectionOfItsWire) {
    struct Case {
        const char* name;
        std::optional<LiveWire> already;  // the wire holding a connection under the id before
        LiveWire connecting;
        bool stream_stopped;
    };
    const Case cases[] = {
        {"no connection under the id (a gRPC session's stream)", std::nullopt, LiveWire::socket, false},
        {"a WebSocket under the id, a socket connects", LiveWire::websocket, LiveWire::socket, false},
        {"a socket under the id, a WebSocket connects", LiveWire::socket, LiveWire::websocket, false},
        {"a socket replaced by a socket", LiveWire::socket, LiveWire::socket, true},
        {"a WebSocket replaced by a WebSocket", LiveWire::websocket, LiveWire::websocket, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveRegistry reg;
        std::optional<CancelToken> old_stop;
        if (c.already) {
            LiveConnection before;
            before.generation = reg.next_generation();
            old_stop = before.stop;
            reg.insert_replacing(*c.already, "c", std::move(before));
        }
        CancelToken stream;
        reg.file_streams.add("c", reg.next_generation(), stream);

        LiveConnection next;
        next.generation = reg.next_generation();
        reg.insert_replacing(c.connecting, "c", std::move(next));

        EXPECT_EQ(stream.cancelled(), c.stream_stopped);
        EXPECT_EQ(reg.file_streams.size(), c.stream_stopped ? 0u : 1u);
        if (old_stop) EXPECT_EQ(old_stop->cancelled(), c.stream_stopped);
    }
}

// Work on a WebSocket never waits for the sockets, nor the other way round: each wire's map has a
// lock of its own, free while the other one's is held.
TEST(LiveRegistry, EachWireHasALockOfItsOwn) {
    for (const auto [held, other] :
         {std::pair{LiveWire::websocket, LiveWire::socket}, std::pair{LiveWire::socket, LiveWire::websocket}}) {
        LiveRegistry reg;
        LiveConnection c;
        c.generation = reg.next_generation();
        reg.insert_replacing(held, "c", std::move(c));
        const bool other_free = reg.with_entry(held, "c", [&](LiveConnection* entry) {
            EXPECT_NE(entry, nullptr);
            std::unique_lock other_lock(reg.map_of(other).mu, std::try_to_lock);
            return other_lock.owns_lock();
        });
        EXPECT_TRUE(other_free);
        EXPECT_EQ(&reg.map_of(held) == &reg.map_of(other), false);
        EXPECT_TRUE(reg.find(held, "c"));
        EXPECT_FALSE(reg.find(other, "c"));
    }
}

}  // namespace
}  // namespace tavrel::api::live
