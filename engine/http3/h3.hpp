#pragma once
// One request over HTTP/3, in two steps. `h3_connect` opens the connection (the TLS
// configuration with ALPN "h3" alone, resolution, QUIC attempts over the addresses staggered by
// 250 ms, the HTTP/3 client connection and its driver task) and sends nothing; `h3_exchange`
// sends the request over it and waits for the response head, and `h3_next_chunk` reads the body.
// Each request gets a connection of its own, whose driver lives until the body is released. The
// QUIC and HTTP/3 libraries stay in quic.cpp: the handles below are opaque to everyone else.
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/task_guard.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::http3 {

// The QUIC connection with its client endpoint (the UDP socket). Releasing the last handle lets
// go of both.
struct QuicConnection;
// The HTTP/3 client connection's request sender. Releasing it, the connection's only sender,
// closes the connection with H3_NO_ERROR.
struct H3Sender;
// The request stream of an exchange. Releasing it before the response has ended cancels it.
struct H3Stream;

// An open HTTP/3 connection that has carried no request yet.
struct H3Connection {
    http::TlsFacts tls;
    std::chrono::nanoseconds dns{0};       // the resolution
    std::chrono::nanoseconds connect{0};   // the QUIC handshake, TLS included
    std::chrono::nanoseconds tls_time{0};  // always zero: over QUIC the TLS handshake is part of connect
    boost::asio::ip::udp::endpoint remote_addr;
    std::shared_ptr<H3Sender> sender;
    core::TaskGuard driver;  // the connection's driver task
    std::shared_ptr<QuicConnection> quic;
};

// `timeout` is one budget for resolution, QUIC handshake and HTTP/3 set-up together; `host` is
// without brackets and is the TLS server name. `cache` is the TLS configuration cache of the other
// versions: its checks of the certificate files give the same errors here.
core::Task<http::Result<H3Connection>> h3_connect(std::chrono::milliseconds timeout, std::string host,
                                                  std::uint16_t port, http::TlsOptions tls,
                                                  http::TlsConfigCache& cache);

// `h3_connect` over addresses already resolved, raced in the order given (none: resolves).
core::Task<http::Result<H3Connection>> h3_connect_to(std::vector<boost::asio::ip::udp::endpoint> addresses,
                                                     std::chrono::milliseconds timeout, std::string host,
                                                     std::uint16_t port, http::TlsOptions tls,
                                                     http::TlsConfigCache& cache);

struct H3RequestHead {
    std::string method;
    std::string authority;  // ":authority"
    std::string path;       // ":path"
    http::Headers headers;  // as the request head carries them
};

// The source of a response body. It owns everything that keeps the connection open; releasing it
// ends the stream, closes the connection and stops its driver, in that order.
struct H3Body {
    std::shared_ptr<H3Stream> stream;
    std::shared_ptr<H3Sender> sender;
    std::shared_ptr<QuicConnection> quic;
    core::TaskGuard driver;
    bool finished = false;

    H3Body() = default;
    H3Body(H3Body&&) noexcept = default;
    H3Body& operator=(H3Body&&) noexcept = default;
    ~H3Body();
};

struct H3Exchange {
    http::RawResponseHead head;
    H3Body body;
};

// Sends the request (its head, the body as one DATA frame when there is one, the end of the
// request) and waits for the response head. The connection is consumed: on a failure it is
// closed. An upload the server stops while answering does not fail the exchange; one it stops
// without answering is the failure reported, whatever ended the wait (a reset, say).
core::Task<http::Result<H3Exchange>> h3_exchange(H3Connection connection, H3RequestHead head, http::SharedBytes body);

// The next chunk of the body (never empty), none at the end, or the stream's error. Once it has
// answered the end or an error, every further call answers the end.
core::Task<http::Result<std::optional<std::string>>> h3_next_chunk(H3Body& body);

// The TLS library's verdict on a server certificate, in the words the trust hints look for.
std::string certificate_status_text(unsigned status);

}  // namespace tavrel::engine::http3
