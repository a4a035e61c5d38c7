// The connection's bell (how its reading task and request loop wake each other) and HTTP/1.1
// answers bigger than the socket's send buffer, pipelined, against a raw client on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "servers/http/serve.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/socket/serve.hpp"
#include "servers/tests/mock_peer.hpp"

namespace tavrel::servers {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::Bell;
using http::use_tuple;

// Runs `body` on a strand of a two-threaded io_context and returns what it returns.
template <class F>
auto on_strand(F body) {
    asio::io_context io(2);
    auto strand = asio::make_strand(io);
    auto done = asio::co_spawn(strand, body(strand), asio::use_future);
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    return done.get();
}

// A peer is its remote socket address as the socket gives it: an IPv4 client of a listener on
// both families arrives with an IPv6 address (the IPv4-mapped one), written in brackets.
TEST(PeerText, IsTheRemoteSocketAddressAsTheSocketGivesIt) {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(ip::tcp::v6(), ec);
    if (ec) GTEST_SKIP() << "no IPv6 here: " << ec.message();
    acceptor.set_option(ip::v6_only(false));
    acceptor.bind({ip::address_v6::any(), 0}, ec);
    if (ec) GTEST_SKIP() << "no IPv6 here: " << ec.message();
    acceptor.listen();
    ip::tcp::socket client(io);
    client.connect({ip::make_address("127.0.0.1"), acceptor.local_endpoint().port()});
    auto accepted = acceptor.accept();
    const auto remote = accepted.remote_endpoint();
    const auto port = std::to_string(client.local_endpoint().port());
    EXPECT_EQ(http::peer_text(remote), "[::ffff:127.0.0.1]:" + port);
    EXPECT_EQ(socket::endpoint_text(remote.address(), remote.port()), "[::ffff:127.0.0.1]:" + port);

    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1", "127.0.0.1:5000"}, {"::1", "[::1]:5000"}, {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]:5000"}};
    for (const auto& [address, text] : cases) {
        EXPECT_EQ(http::peer_text({ip::make_address(address), 5000}), text);
        EXPECT_EQ(socket::endpoint_text(ip::make_address(address), 5000), text);
    }
}

TEST(ConnectionBell, AWaiterOnTheRingingStrandResumesBeforeTheRingReturns) {
    const auto order = on_strand([](auto strand) -> core::Task<std::vector<std::string>> {
        Bell bell;
        std::vector<std::string> seen;
        int left = 2;
        auto waiter = [&](std::string name) -> core::Task<void> {
            co_await bell.async_wait(use_tuple);
            seen.push_back(name);
            --left;
        };
        asio::co_spawn(strand, waiter("a"), asio::detached);
        asio::co_spawn(strand, waiter("b"), asio::detached);
        // Let both reach their wait.
        co_await asio::post(strand, asio::use_awaitable);
        seen.push_back("ring");
        bell.ring();
        seen.push_back("rung");
        // A waiter resumed later than that would show up after "rung".
        // NOLINTNEXTLINE(bugprone-infinite-loop): the waiters, on this strand, count it down
        while (left != 0) co_await asio::post(strand, asio::use_awaitable);
        co_return seen;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"ring", "a", "b", "rung"}));
}

TEST(ConnectionBell, AWaiterThatWaitsAgainWhileRungWaitsForTheNextRing) {
    const auto rings = on_strand([](auto strand) -> core::Task<std::vector<int>> {
        Bell bell;
        std::vector<int> woken;
        int ring = 0;
        auto waiter = [&]() -> core::Task<void> {
            for (int i = 0; i < 2; ++i) {
                co_await bell.async_wait(use_tuple);
                woken.push_back(ring);
            }
        };
        asio::co_spawn(strand, waiter(), asio::detached);
        co_await asio::post(strand, asio::use_awaitable);
        ring = 1;
        bell.ring();  // wakes the first wait only, though the second starts inside this ring
        ring = 2;
        bell.ring();
        bell.ring();  // nobody waits: nothing happens
        co_return woken;
    });
    EXPECT_EQ(rings, (std::vector<int>{1, 2}));
}

TEST(ConnectionBell, AWaitRacedAgainstATimerEndsWhenTheTimerWins) {
    const auto index = on_strand([](auto strand) -> core::Task<std::size_t> {
        Bell bell;
        asio::steady_timer timer(strand, std::chrono::milliseconds(1));
        auto r = co_await (bell.async_wait(use_tuple) || timer.async_wait(use_tuple));
        // The cancelled wait is gone: ringing now resumes nothing.
        bell.ring();
        co_return r.index();
    });
    EXPECT_EQ(index, 1u);
}

TEST(ConnectionBell, AWaitRacedAgainstATimerEndsWhenTheBellRings) {
    const auto index = on_strand([](auto strand) -> core::Task<std::size_t> {
        Bell bell;
        asio::steady_timer far(strand, std::chrono::hours(1));
        bool over = false;
        bool ringer_done = false;
        // Rings until the race is over, whenever its wait begins.
        asio::co_spawn(
            strand,
            [&]() -> core::Task<void> {
                // NOLINTNEXTLINE(bugprone-infinite-loop): the race, on this strand, sets it
                while (!over) {
                    bell.ring();
                    co_await asio::post(strand, asio::use_awaitable);
                }
                ringer_done = true;
            },
            asio::detached);
        auto r = co_await (bell.async_wait(use_tuple) || far.async_wait(use_tuple));
        over = true;
        // NOLINTNEXTLINE(bugprone-infinite-loop): the ringer, on this strand, sets it
        while (!ringer_done) co_await asio::post(strand, asio::use_awaitable);
        co_return r.index();
    });
    EXPECT_EQ(index, 0u);
}

// What the reading task of a connection has taken in once a client sent `sent` bytes and closed its
// side, while nothing consumes them: whether it saw the end, and whether it waits for room.
struct PumpState {
    std::size_t held = 0;
    bool eof = false;
    bool waiting_for_room = false;
};

PumpState pump_after(std::size_t sent) {
    return on_strand([sent](auto strand) -> core::Task<PumpState> {
        asio::ip::tcp::acceptor acceptor(strand, {asio::ip::make_address("127.0.0.1"), 0});
        const auto port = acceptor.local_endpoint().port();
        std::promise<void> release;
        std::thread client([port, sent, done = release.get_future()]() mutable {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), port});
            asio::write(socket, asio::buffer(std::string(sent, 'x')));
            socket.shutdown(asio::ip::tcp::socket::shutdown_send);
            done.wait();
        });
        auto accepted = co_await acceptor.async_accept(asio::use_awaitable);
        auto wire = std::make_shared<http::Wire<asio::ip::tcp::socket>>(std::move(accepted));
        asio::co_spawn(strand, http::pump(wire), asio::detached);
        // Nothing else waits on the connection's bell, so a waiter there is the reading task
        // holding back for room.
        while (!wire->eof && !(wire->in.size() == sent && wire->bell.waiting()))
            co_await asio::post(strand, asio::use_awaitable);
        PumpState state{wire->in.size(), wire->eof, wire->bell.waiting()};
        wire->close();
        while (!wire->eof) co_await asio::post(strand, asio::use_awaitable);
        release.set_value();
        client.join();
        co_return state;
    });
}

TEST(ConnectionReading, ReadsOnUntilTheReadBufferIsFullAndThenWaitsForRoom) {
    // One byte short of the buffer: it reads on and sees the client's end.
    const auto below = pump_after(limits::http1_read_buffer - 1);
    EXPECT_EQ(below.held, limits::http1_read_buffer - 1);
    EXPECT_TRUE(below.eof);
    // The buffer full: it stops reading, so the end is not seen until the request loop makes room.
    const auto full = pump_after(limits::http1_read_buffer);
    EXPECT_EQ(full.held, limits::http1_read_buffer);
    EXPECT_FALSE(full.eof);
    EXPECT_TRUE(full.waiting_for_room);
}

// Reads `count` answers from a fresh connection after sending `requests` at once, or fails within
// the limit (the socket is shut down to end a read that hangs).
std::vector<boost::beast::http::response<boost::beast::http::string_body>> exchange(std::uint16_t port,
                                                                                    const std::string& requests,
                                                                                    std::size_t count) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(requests));
    auto reading = std::async(std::launch::async, [&] {
        std::vector<boost::beast::http::response<boost::beast::http::string_body>> out;
        boost::beast::flat_buffer buffer;
        for (std::size_t i = 0; i < count; ++i) {
            boost::beast::http::response_parser<boost::beast::http::string_body> parser;
            parser.body_limit(boost::none);
            boost::system::error_code ec;
            boost::beast::http::read(socket, buffer, parser, ec);
            if (ec) break;
            out.push_back(parser.release());
        }
        return out;
    });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        boost::system::error_code ec;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        ADD_FAILURE() << "the answers did not all arrive";
    }
    return reading.get();
}

TEST(Http1Connection, PipelinedAnswersBiggerThanTheSendBufferArriveWholeAndInOrder) {
    // Far above what a loopback socket's send buffer takes at once, so the answer is sent in parts.
    const std::string big(12 << 20, 'x');
    testing::MockPeer peer;
    peer.start_or_fail(
        testing::http_mock({testing::route("GET", "/big", 200, big), testing::route("GET", "/small", 200, "small")}));
    const auto port = static_cast<std::uint16_t>(std::stoi(peer.url().substr(peer.url().rfind(':') + 1)));
    const std::string get_big = "GET /big HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string get_small = "GET /small HTTP/1.1\r\nhost: x\r\n\r\n";
    const auto answers = exchange(port, get_big + get_small + get_big, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].result_int(), 200u);
    EXPECT_TRUE(answers[0].body() == big) << answers[0].body().size();
    EXPECT_EQ(answers[1].body(), "small");
    EXPECT_TRUE(answers[2].body() == big) << answers[2].body().size();
    EXPECT_EQ(peer.wait_for(TrafficKind::http, 3).size(), 3u);
}

}  // namespace
}  // namespace tavrel::servers
