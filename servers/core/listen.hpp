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

// Binds and listens; the error is the system's, for `describe_bind_error`.
std::expected<BoundListener, std::error_code> bind_tcp_listener(boost::asio::io_context& io, std::string_view host,
                                                                std::uint16_t port);

}  // namespace tavrel::servers
