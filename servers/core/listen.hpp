#pragma once
// Where a server listens, as the user reads it, and why binding failed, in words that name the
// cause: a port this program holds (its owner is this process), another program (named by the
// port-owner look-up), rights, an address the machine lacks. Binding itself happens in
// `bind_tcp_listener`.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/expected.hpp"
#include "core/task.hpp"
#include "workspace/model/server.hpp"

namespace boost::asio {
class io_context;
}

namespace tavrel::servers {

// "http://127.0.0.1:8080", "wss://[::1]:8443": the unspecified addresses are shown as loopback.
std::string listen_url(std::string_view ip, std::uint16_t port, workspace::ServerKind kind, bool tls);

// The message for a failed bind of `host`:`port` (the host as configured).
core::Task<std::string> describe_bind_error(std::error_code error, std::string host, std::uint16_t port, bool udp);

// A bound, listening TCP socket.
class BoundListener {
public:
    BoundListener();
    ~BoundListener();
    BoundListener(BoundListener&&) noexcept;
    BoundListener& operator=(BoundListener&&) noexcept;
    std::uint16_t port() const;
    std::string ip() const;  // the bound address's text, without brackets

    struct Impl;  // the acceptor; servers/core/listen_impl.hpp
    std::unique_ptr<Impl> impl;
};

// The addresses a listen host stands for, trimmed of white space: "localhost" is 127.0.0.1, a
// literal address is itself, and a name is resolved (on a pool of its own: the look-up blocks) to
// each of its addresses in the resolver's order. Fails with address_not_available when the host
// names none.
core::Task<std::expected<std::vector<boost::asio::ip::address>, std::error_code>> listen_addresses(std::string host);
// The same for a host that is "localhost" or a literal address, without any look-up.
std::expected<std::vector<boost::asio::ip::address>, std::error_code> literal_listen_address(std::string_view host);

// Binds and listens on the first of `addresses` that binds; the error is the last one's, the
// system's, for `describe_bind_error`.
std::expected<BoundListener, std::error_code> bind_tcp_listener(boost::asio::io_context& io,
                                                                const std::vector<boost::asio::ip::address>& addresses,
                                                                std::uint16_t port);
// The same on a literal host (`literal_listen_address`).
std::expected<BoundListener, std::error_code> bind_tcp_listener(boost::asio::io_context& io, std::string_view host,
                                                                std::uint16_t port);

}  // namespace tavrel::servers
