// The waits of a connection task.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "servers/core/connections.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::servers {
namespace {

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
