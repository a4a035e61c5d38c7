#include "engine/net/tcp_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace tavrel::engine::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

std::string system_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return fmt::format("{} (os error {})", ec.message(), ec.value());
    return ec.message();
}

Clock::time_point saturating_deadline(Clock::time_point start, std::chrono::nanoseconds timeout) {
    if (timeout <= std::chrono::nanoseconds::zero()) return start;
    const auto room = Clock::time_point::max() - start;
    if (timeout >= room) return Clock::time_point::max();
    return start + std::chrono::duration_cast<Clock::duration>(timeout);
}

core::Task<TcpProbeOutcome> probe_tcp(asio::ip::address address, std::uint16_t port, std::chrono::nanoseconds timeout) {
    using K = TcpProbeOutcome::Kind;
    const auto start = Clock::now();
    const auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(ex);
    const asio::ip::tcp::endpoint to(address, port);
    boost::system::error_code ec;
    socket.open(to.protocol(), ec);
    if (ec) co_return TcpProbeOutcome{K::failed, Clock::now() - start, ec};
    asio::steady_timer timer(ex);
    timer.expires_at(saturating_deadline(start, timeout));
    constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
    auto raced = co_await (socket.async_connect(to, tuple) || timer.async_wait(tuple));
    const auto elapsed = Clock::now() - start;
    if (raced.index() == 1) co_return TcpProbeOutcome{K::timed_out, elapsed, {}};
    const auto [connect_ec] = std::get<0>(raced);
    socket.close(ec);
    if (!connect_ec) co_return TcpProbeOutcome{K::connected, elapsed, {}};
    if (connect_ec == asio::error::connection_refused) co_return TcpProbeOutcome{K::refused, elapsed, {}};
    if (connect_ec == asio::error::timed_out) co_return TcpProbeOutcome{K::timed_out, elapsed, {}};
    co_return TcpProbeOutcome{K::failed, elapsed, std::error_code(connect_ec.value(), std::system_category())};
}

}  // namespace tavrel::engine::net
