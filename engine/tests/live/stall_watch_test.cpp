// The write stall limit of a live connection, against a peer on 127.0.0.1 that never reads: a
// write that cannot go out is cut at the limit of its own start, never at an earlier write's.
#include "engine/live/stall_watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>

#include "core/runtime/chained_strand.hpp"
#include "core/runtime/runtime.hpp"

namespace tavrel::engine::live {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using http::Clock;

constexpr auto limit = std::chrono::milliseconds(300);
// Far more than the socket buffers of both sides take in: a write of it stalls at once.
constexpr std::size_t stalling_bytes = std::size_t{32} << 20;

struct Outcome {
    bool small_stalled = true;
    bool big_stalled = false;
    http::error_code big_error;
    Clock::duration big_took{};  // from the start of the stalled write to its end
};

// Writes a few bytes, waits `pause`, then writes far more than the peer takes, all under one watch.
core::Task<Outcome> write_to_a_peer_that_never_reads(Clock::duration pause) {
    auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(ex), server(ex);
    co_await client.async_connect(acceptor.local_endpoint(), http::use_tuple);
    co_await acceptor.async_accept(server, http::use_tuple);

    Outcome out;
    StallWatch watch(ex, limit);
    watch.begin();
    auto [small_ec, small_n] = co_await asio::async_write(client, asio::buffer("ping", 4), watch.token());
    out.small_stalled = watch.end(small_ec) || small_ec;

    asio::steady_timer timer(ex, pause);
    co_await timer.async_wait(http::use_tuple);

    // A watch that never cuts would leave the write hanging: the guard ends it (and the test fails).
    asio::steady_timer guard(ex, std::chrono::seconds(20));
    guard.async_wait([&client](http::error_code ec) {
        if (!ec) client.close();
    });
    const std::string bytes(stalling_bytes, 'x');
    const auto start = Clock::now();
    watch.begin();
    auto [big_ec, big_n] = co_await asio::async_write(client, asio::buffer(bytes), watch.token());
    out.big_took = Clock::now() - start;
    guard.cancel();
    out.big_stalled = watch.end(big_ec);
    out.big_error = big_ec;
    co_return out;
}

TEST(StallWatch, AWriteThatCannotGoOutIsCutAtTheLimitOfItsOwnStart) {
    core::Runtime rt(2, 1);
    // Right after a quick write, and well into the limit the quick write set the timer to: the
    // stalled write still gets its whole limit.
    for (const auto pause : {Clock::duration::zero(), Clock::duration(limit * 2 / 3)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count());
        const auto out = asio::co_spawn(core::runtime::chained_strand(rt.io()), write_to_a_peer_that_never_reads(pause),
                                        asio::use_future)
                             .get();
        EXPECT_FALSE(out.small_stalled);
        EXPECT_TRUE(out.big_stalled);
        EXPECT_EQ(out.big_error, asio::error::operation_aborted);
        EXPECT_GE(out.big_took, limit);
    }
}

TEST(StallWatch, WritesThatGoOutAreNeverCut) {
    core::Runtime rt(2, 1);
    const auto stalled = asio::co_spawn(
                             core::runtime::chained_strand(rt.io()),
                             []() -> core::Task<int> {
                                 auto ex = co_await asio::this_coro::executor;
                                 tcp::acceptor acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0});
                                 tcp::socket client(ex), server(ex);
                                 co_await client.async_connect(acceptor.local_endpoint(), http::use_tuple);
                                 co_await acceptor.async_accept(server, http::use_tuple);
                                 StallWatch watch(ex, limit);
                                 // Quick writes past the limit of the first one, the peer reading
                                 // each; the watch's timer rings among them.
                                 int cut = 0;
                                 const auto until = Clock::now() + limit * 2;
                                 std::array<char, 8> in{};
                                 while (Clock::now() < until) {
                                     watch.begin();
                                     auto [ec, n] =
                                         co_await asio::async_write(client, asio::buffer("12345678", 8), watch.token());
                                     if (watch.end(ec) || ec) ++cut;
                                     co_await asio::async_read(server, asio::buffer(in), http::use_tuple);
                                     asio::steady_timer pause(ex, std::chrono::milliseconds(20));
                                     co_await pause.async_wait(http::use_tuple);
                                 }
                                 co_return cut;
                             }(),
                             asio::use_future)
                             .get();
    EXPECT_EQ(stalled, 0);
}

}  // namespace
}  // namespace tavrel::engine::live
