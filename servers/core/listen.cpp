#include "servers/core/listen.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/runtime/offload.hpp"
#include "core/text/trim.hpp"
#include "engine/net/interfaces.hpp"
#include "servers/core/listen_impl.hpp"

namespace tavrel::servers {

namespace asio = boost::asio;

std::string listen_url(std::string_view ip, std::uint16_t port, workspace::ServerKind kind, bool tls) {
    using K = workspace::ServerKind;
    std::string_view scheme = "http";
    switch (kind) {
        case K::http:
        case K::sse:
        case K::socketio:
        case K::mcp: scheme = tls ? "https" : "http"; break;
        case K::websocket: scheme = tls ? "wss" : "ws"; break;
        case K::tcp:
        case K::tcp_proxy: scheme = tls ? "tls" : "tcp"; break;
        case K::udp: scheme = "udp"; break;
        case K::dns: scheme = "dns"; break;
    }
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(ip), ec);
    if (ec) return fmt::format("{}://{}:{}", scheme, ip, port);
    if (address.is_v4()) {
        if (address.is_unspecified()) address = asio::ip::address_v4::loopback();
        return fmt::format("{}://{}:{}", scheme, address.to_string(), port);
    }
    auto v6 = address.to_v6();
    if (v6.is_unspecified()) v6 = asio::ip::address_v6::loopback();
    v6.scope_id(0);
    return fmt::format("{}://[{}]:{}", scheme, v6.to_string(), port);
}

// The port-owner look-up reads /proc, which blocks: it runs here, never on the runtime's threads.
asio::thread_pool& owner_pool() {
    static asio::thread_pool pool(1);
    return pool;
}

core::Task<std::string> describe_bind_error(std::error_code error, std::string host, std::uint16_t port, bool udp) {
    if (error == std::errc::address_in_use) {
        std::optional<engine::net::PortOwner> owner;
        try {
            auto lookup = core::offload(owner_pool(), [port, udp] { return engine::net::find_port_owner(port, udp); });
            owner = co_await std::move(lookup);
        } catch (const std::exception&) {
            owner.reset();  // a failed look-up names no owner
        }
        if (owner && owner->pid == static_cast<std::uint32_t>(::getpid()))
            co_return fmt::format(
                "Port {} is already in use by another server in Tavrel. Stop it or pick another port.", port);
        if (owner) {
            const auto who =
                owner->name ? fmt::format("{} (PID {})", *owner->name, owner->pid) : fmt::format("PID {}", owner->pid);
            co_return fmt::format("Port {} is already in use by {}. Stop it or pick another port.", port, who);
        }
        co_return fmt::format("Port {} is already in use by another server or app. Stop it or pick another port.",
                              port);
    }
    if (error == std::errc::permission_denied)
        co_return fmt::format("Not allowed to listen on port {} (ports below 1024 may need administrator rights).",
                              port);
    if (error == std::errc::address_not_available)
        co_return fmt::format("This computer has no address {}. Use 127.0.0.1 or 0.0.0.0.", host);
    co_return fmt::format("Could not listen on {}:{}: {}", host, port, error.message());
}

BoundListener::BoundListener() = default;
BoundListener::~BoundListener() = default;
BoundListener::BoundListener(BoundListener&&) noexcept = default;
BoundListener& BoundListener::operator=(BoundListener&&) noexcept = default;

std::uint16_t BoundListener::port() const {
    boost::system::error_code ec;
    auto ep = impl->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

std::string BoundListener::ip() const {
    boost::system::error_code ec;
    auto ep = impl->acceptor.local_endpoint(ec);
    return ec ? std::string() : ep.address().to_string();
}

namespace {

// Name look-ups block: they run here, never on the runtime's threads.
asio::thread_pool& lookup_pool() {
    static asio::thread_pool pool(2);
    return pool;
}

std::error_code no_address() { return std::make_error_code(std::errc::address_not_available); }

std::vector<asio::ip::address> resolve_name(const std::string& name) {
    asio::io_context local;
    asio::ip::tcp::resolver resolver(local);
    boost::system::error_code ec;
    const auto found = resolver.resolve(name, "", ec);
    std::vector<asio::ip::address> out;
    if (ec) return out;
    for (const auto& entry : found) {
        const auto address = entry.endpoint().address();
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    return out;
}

std::error_code system_error(const boost::system::error_code& ec) {
    return std::error_code(ec.value(), std::system_category());
}

}  // namespace

std::expected<std::vector<asio::ip::address>, std::error_code> literal_listen_address(std::string_view host) {
    const auto trimmed = std::string(core::text::trim(host));
    boost::system::error_code ec;
    auto address = asio::ip::make_address(trimmed == "localhost" ? "127.0.0.1" : trimmed, ec);
    if (ec) return std::unexpected(no_address());
    return std::vector<asio::ip::address>{address};
}

core::Task<std::expected<std::vector<asio::ip::address>, std::error_code>> listen_addresses(std::string host) {
    if (auto literal = literal_listen_address(host)) co_return literal;
    auto name = std::string(core::text::trim(host));
    if (name.empty()) co_return std::unexpected(no_address());
    std::vector<asio::ip::address> found;
    try {
        auto lookup = core::offload(lookup_pool(), [name = std::move(name)] { return resolve_name(name); });
        found = co_await std::move(lookup);
    } catch (const std::exception&) {
        found.clear();  // a look-up that could not run names no address
    }
    if (found.empty()) co_return std::unexpected(no_address());
    co_return found;
}

std::expected<BoundListener, std::error_code> bind_tcp_listener(asio::io_context& io,
                                                                const std::vector<asio::ip::address>& addresses,
                                                                std::uint16_t port) {
    std::error_code last = no_address();
    for (const auto& address : addresses) {
        BoundListener out;
        out.impl = std::make_unique<BoundListener::Impl>(io);
        auto& acc = out.impl->acceptor;
        const asio::ip::tcp::endpoint ep(address, port);
        boost::system::error_code ec;
        if (acc.open(ep.protocol(), ec); ec) {
            last = system_error(ec);
            continue;
        }
        acc.set_option(asio::socket_base::reuse_address(true), ec);
        if (acc.bind(ep, ec); !ec) acc.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last = system_error(ec);
            continue;  // the acceptor closes with `out`
        }
        return out;
    }
    return std::unexpected(last);
}

std::expected<BoundListener, std::error_code> bind_tcp_listener(asio::io_context& io, std::string_view host,
                                                                std::uint16_t port) {
    auto addresses = literal_listen_address(host);
    if (!addresses) return std::unexpected(addresses.error());
    return bind_tcp_listener(io, *addresses, port);
}

}  // namespace tavrel::servers
