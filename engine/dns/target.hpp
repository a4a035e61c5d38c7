#pragma once
// The server setting of a DNS request, one line of text: empty or "system" for this computer's
// DNS servers, a host with an optional port for UDP, or a scheme that picks the transport
// (udp:// dns:// tcp:// tls:// dot:// http:// https://). Errors are messages for the user.
#include <cstdint>
#include "core/expected.hpp"
#include <string>
#include <string_view>
#include <variant>

namespace tavrel::engine::dns {

struct DnsHostPort {
    std::string host;  // never empty; an IPv6 address without brackets
    std::uint16_t port = 53;
    bool operator==(const DnsHostPort&) const = default;
};

struct SystemTarget {
    bool operator==(const SystemTarget&) const = default;
};
struct UdpTarget {
    DnsHostPort at;
    bool operator==(const UdpTarget&) const = default;
};
struct TcpTarget {
    DnsHostPort at;
    bool operator==(const TcpTarget&) const = default;
};
struct TlsTarget {
    DnsHostPort at;
    bool operator==(const TlsTarget&) const = default;
};
struct HttpsTarget {
    std::string url;  // serialized, "/dns-query" for a bare "/", without fragment
    bool operator==(const HttpsTarget&) const = default;
};
using DnsTarget = std::variant<SystemTarget, UdpTarget, TcpTarget, TlsTarget, HttpsTarget>;

std::expected<DnsTarget, std::string> parse_dns_target(std::string_view text);
std::expected<DnsHostPort, std::string> parse_dns_host_port(std::string_view text, std::uint16_t default_port);
std::expected<std::uint16_t, std::string> parse_dns_port(std::string_view port, std::string_view from);

}  // namespace tavrel::engine::dns
