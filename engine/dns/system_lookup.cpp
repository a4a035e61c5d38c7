#include "engine/dns/system_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/dns/text.hpp"

namespace tavrel::engine::dns {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Outcome = LookupOutcome;

// The worker hands its outcome over through a thread-safe channel of one slot; a lookup that
// ends after its waiter gave up finds the channel still alive (shared) and nobody reading.
using Handover = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

}  // namespace

Outcome lookup_with_getaddrinfo(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0)
        return std::unexpected(SystemLookupError{rc, false, ::gai_strerror(rc)});
    std::vector<std::string> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            !::inet_ntop(a->ai_family, where, text, sizeof text))
            continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return out;
}

bool SystemLookupError::temporary() const { return timed_out || code == EAI_AGAIN; }

core::Task<Outcome> system_lookup_all(std::string name, std::chrono::milliseconds timeout, asio::thread_pool& blocking,
                                      NameLookup lookup) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    const auto ex = co_await asio::this_coro::executor;
    auto handover = std::make_shared<Handover>(ex, 1);
    asio::post(blocking, [handover, name, lookup = std::move(lookup)] {
        handover->try_send(boost::system::error_code{}, lookup(name));
    });
    asio::steady_timer timer(ex);
    timer.expires_after(std::min<std::chrono::milliseconds>(timeout, std::chrono::hours(24)));
    auto won = co_await (handover->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (won.index() == 0) {
        auto [ec, outcome] = std::get<0>(std::move(won));
        if (!ec) co_return std::move(outcome);
    }
    co_return std::unexpected(SystemLookupError{0, true, "timed out"});
}

core::Task<Outcome> system_lookup(std::string name, std::uint16_t type, std::chrono::milliseconds timeout,
                                  asio::thread_pool& blocking, NameLookup lookup) {
    auto all = co_await system_lookup_all(std::move(name), timeout, blocking, std::move(lookup));
    if (!all) co_return all;
    std::vector<std::string> out;
    for (auto& a : *all)
        if ((a.find(':') != std::string::npos) == (type == type_aaaa)) out.push_back(std::move(a));
    co_return out;
}

}  // namespace tavrel::engine::dns
