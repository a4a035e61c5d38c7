// The session table and the waits of a connection task.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "servers/core/connections.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::servers {
namespace {

TEST(ConnectionTable, ClosesBySessionKeyOrConnectionIdOnce) {
    std::vector<TrafficEntry> log;
    ServerEvents events([&](ServerEvent e) { log.push_back(std::get<TrafficEntry>(e)); });
    ConnectionTable table(events);
    StopToken a, b;
    events.connection_opened(1, "127.0.0.1:1");
    events.connection_opened(2, "127.0.0.1:2");
    table.insert("s1", {"127.0.0.1:1", a, 1});
    table.insert("s2", {"127.0.0.1:2", b, 2});
    EXPECT_FALSE(table.close("nope", "x"));
    table.close_connection(9);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(table.close("s1", "session expired"));
    EXPECT_FALSE(table.close("s1", "again"));
    table.close_connection(2);
    EXPECT_TRUE(a.cancelled() && b.cancelled());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].summary, "Disconnected: session expired");
    EXPECT_EQ(log[3].summary, "Disconnected: closed by you");
    EXPECT_EQ(events.stats().connections_open, 0u);
}

TEST(ConnectionWaits, ACancelledTokenWinsOverQueuedItemsAndAnEndedQueueIsSaid) {
    boost::asio::io_context io;
    auto next = [&](StopToken token, core::runtime::Receiver<int>& rx) {
        auto f = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                       ConnectionHandle{token}.next_outgoing(rx), boost::asio::use_future);
        io.restart();
        io.run();
        return f.get();
    };
    {
        auto ch = core::runtime::make_channel<int>();
        StopToken token;
        ch.sender.send(7);
        EXPECT_EQ(std::get<int>(next(token, ch.receiver)), 7);
        ch.sender.send(8);
        token.cancel();
        EXPECT_TRUE(std::holds_alternative<Closing>(next(token, ch.receiver)));
    }
    {
        auto ch = core::runtime::make_channel<int>();
        StopToken token;
        ch.sender.reset();
        EXPECT_TRUE(std::holds_alternative<QueueEnded>(next(token, ch.receiver)));
    }
    {
        // A stop of the server's token reaches a connection's child token while it waits.
        StopToken server;
        auto conn = server.child();
        auto ch = core::runtime::make_channel<int>();
        auto f = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                       ConnectionHandle{conn}.next_outgoing(ch.receiver), boost::asio::use_future);
        io.restart();
        io.poll();
        server.cancel();
        io.run();
        EXPECT_TRUE(std::holds_alternative<Closing>(f.get()));
        auto done = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                          ConnectionHandle{conn}.close_requested(), boost::asio::use_future);
        io.restart();
        io.run();
        done.get();
    }
}

}  // namespace
}  // namespace tavrel::servers
