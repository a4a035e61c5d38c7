#include "servers/socket/serve.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <random>

#include "servers/http/wire.hpp"

namespace tavrel::servers::socket {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;

std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
    // An IPv4 client of a socket on both families has an IPv6 address: it stays one.
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), port);
    return fmt::format("{}:{}", address.to_string(), port);
}

std::size_t first_look(std::size_t n) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return rng() % n;
}

core::Task<void> wait_bell(core::runtime::Doorbell& bell,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) {
        co_await bell.wait();
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    co_await (bell.wait() || timer.async_wait(use_tuple));
}

core::Task<int> sleep_unless(std::chrono::milliseconds duration, StopToken first, StopToken second) {
    if (first.cancelled()) co_return 1;
    if (second.cancelled()) co_return 2;
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto r = co_await (timer.async_wait(use_tuple) || first.wait() || second.wait());
    co_return static_cast<int>(r.index());
}

core::Task<bool> sleep_unless_closed(std::chrono::milliseconds duration, const ConnectionHandle& handle) {
    if (handle.token.cancelled()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto r = co_await (timer.async_wait(use_tuple) || handle.close_requested());
    co_return r.index() == 0;
}

core::Task<void> ring_on_definition(std::shared_ptr<DefinitionChannel> definition,
                                    std::shared_ptr<core::runtime::Doorbell> bell, StopToken until) {
    auto seen = definition->version();
    while (!until.cancelled()) {
        co_await (definition->changed_since(seen) || until.wait());
        if (until.cancelled()) break;
        seen = definition->version();
        bell->ring();
    }
}

}  // namespace tavrel::servers::socket
