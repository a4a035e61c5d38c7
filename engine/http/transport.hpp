#pragma once
// Opening the byte stream to a host and port, under one time budget: resolve (the proxy's host
// when a proxy applies), race TCP attempts over the addresses, open a CONNECT tunnel or mark the
// connection for forwarding, and run the TLS handshake when asked. Every TCP-based client of the
// engine connects through `connect_transport`. Asio and OpenSSL stay in the .cpp files; the
// stream's insides are in transport_stream.hpp, for the engine's own .cpp files.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/task.hpp"
#include "engine/http/error.hpp"
#include "engine/http/proxy.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::http {

struct ConnectTarget {
    std::chrono::milliseconds timeout{15000};  // resolve, TCP, tunnel and handshake together
    std::string host;                          // IPv6 with or without brackets
    TlsOptions tls_files;
    std::optional<ProxyUrl> proxy;  // none: direct
    std::uint16_t port = 0;
    bool tls = false;
    bool force_tunnel = false;  // with a proxy, tunnel even without TLS
    AlpnChoice alpn = AlpnChoice::no_alpn;
};

struct ConnectTimings {
    std::chrono::nanoseconds dns{0};
    std::chrono::nanoseconds connect{0};
    std::chrono::nanoseconds tls{0};
};

// The plain TCP stream or the TLS stream that owns it; defined in transport_stream.hpp.
class TransportStream;

struct ConnectedTransport {
    std::unique_ptr<TransportStream> stream;
    std::string remote_ip;    // the TCP peer (the proxy when one was used), without brackets
    std::string remote_addr;  // "ip:port" or "[ip]:port"
    ConnectTimings timings;
    std::optional<TlsFacts> tls;  // present exactly when TLS ran
    bool via_proxy = false;       // a proxy applies and no tunnel was opened: forward requests

    ConnectedTransport();
    ConnectedTransport(ConnectedTransport&&) noexcept;
    ConnectedTransport& operator=(ConnectedTransport&&) noexcept;
    ~ConnectedTransport();
};

core::Task<Result<ConnectedTransport>> connect_transport(ConnectTarget target, TlsConfigCache& cache);

// The addresses of a host (an IP literal as it is), families alternating, as (address, port);
// the failures of the connect above ("Could not resolve host '{}': {}", dns; the time-out).
core::Task<Result<std::vector<std::pair<std::string, std::uint16_t>>>> resolve_address_texts(
    std::string host, std::uint16_t port, std::chrono::milliseconds timeout);

// "Could not connect to {addr}: {reason}", kind connect; a refusal reads "connection refused (is
// the server running?)".
EngineError describe_connect_error(std::string_view address_text, std::error_code ec);

// The CONNECT request a tunnel sends for this target (exposed for tests).
std::string proxy_connect_request(const ProxyUrl& proxy, std::string_view host, std::uint16_t port);

}  // namespace tavrel::engine::http
