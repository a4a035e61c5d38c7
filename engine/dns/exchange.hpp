#pragma once
// One encoded query to one server and its answer: over UDP (resent at 1 s, 3 s, 7 s ... until
// the deadline, asked again over TCP when the answer is truncated), or over a TCP or TLS stream
// with the two-byte length framing. Every wait ends at the caller's deadline. Cancel by dropping
// the task.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/task.hpp"
#include "engine/dns/message.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::dns {

using Clock = std::chrono::steady_clock;

// What a stream needs to connect: the TLS files and trust, the connect time-out, and the
// shared TLS configuration cache (which must outlive the exchange).
struct StreamSettings {
    http::TlsOptions tls_files;
    std::chrono::milliseconds connect_timeout{15000};
    http::TlsConfigCache* tls_cache = nullptr;
};

// "ip:port", or "[ip]:port" for IPv6.
std::string server_label(std::string_view ip, std::uint16_t port);

// `ip` is an address literal (no brackets).
core::Task<Result<DnsExchange>> exchange_udp(std::string ip, std::uint16_t port, std::string query,
                                             Clock::time_point deadline, StreamSettings settings);

struct StreamAnswer {
    std::string answer;
    std::string server;  // the peer reached, as a server label
    std::optional<http::TlsFacts> tls;
};

core::Task<Result<StreamAnswer>> exchange_stream(std::string host, std::uint16_t port, bool tls, std::string query,
                                                 Clock::time_point deadline, StreamSettings settings);

// The failure of a UDP socket operation with the server.
EngineError dns_send_error(std::string_view server, std::error_code ec);

}  // namespace tavrel::engine::dns
