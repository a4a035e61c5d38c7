#pragma once
// Serving one accepted connection: TLS when configured (10 s for the handshake), then HTTP/1.1
// or HTTP/2 by the first bytes (the HTTP/2 preface), every request handed to the service.
// Internal to servers/: includes Asio.
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/task.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/tls.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/message.hpp"

namespace tavrel::servers::http {

// The connection layer's settings that a server may choose; the defaults are the mocks'.
struct ConnectionSettings {
    std::uint32_t http2_streams = limits::http2_streams;
    std::uint32_t http2_header_list_bytes = limits::http2_header_list_bytes;
    std::chrono::steady_clock::duration tls_handshake_wait = limits::tls_handshake_wait;
    std::uint64_t http2_body_bytes = limits::http2_body_bytes;
    std::chrono::steady_clock::duration http2_idle_wait = limits::http2_idle_wait;
    // HTTP/2 with prior knowledge only: a connection that opens with other bytes gets no answer and
    // is closed.
    bool http2_only = false;
};

struct ConnectionContext {
    std::string peer;
    std::optional<std::uint64_t> conn;
    StopToken stop;  // the connection's own child of the server's token
    std::shared_ptr<std::atomic<bool>> request_seen = std::make_shared<std::atomic<bool>>(false);
    SharedTlsConfig tls;
    ConnectionSettings settings;
};

// Runs on the socket's executor, which must be a strand. Ends when the connection ends; closing
// happens when `ctx.stop` is cancelled.
core::Task<void> serve_http_connection(boost::asio::ip::tcp::socket socket, ConnectionContext ctx, Service service,
                                       ServerEvents events);

// "127.0.0.1:5000", "[::1]:5000"; an IPv4 client of a listener on both families "[::ffff:127.0.0.1]:5000"
std::string peer_text(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace tavrel::servers::http
