#pragma once
// Host parsing and serialization: a domain goes through IDNA (UTS #46 non-transitional, by
// libidn2) to its ASCII form and is then checked for forbidden code points; a domain whose last
// label is a number is read as an IPv4 address in any of its numeric forms (0x7f.1, 2130706433,
// 0177.0.0.1); "[...]" is an IPv6 address; a host of a non-special URL is an opaque host, kept
// percent-encoded. The text of a `Host` is its serialization (IPv6 in brackets, compressed).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/url/error.hpp"

namespace tavrel::core::url {

enum class HostKind : std::uint8_t {
    none,    // the URL has no host (mailto:x, a file URL never has none: it has empty)
    domain,  // ASCII, lower case, after IDNA
    ipv4,
    ipv6,
    opaque,  // the host of a non-special URL, percent-encoded
    empty,   // "" (file:///x, sc:///x)
};

struct Host {
    HostKind kind = HostKind::none;
    std::string text;
    bool operator==(const Host&) const = default;
};

// Parses the host text between the authority's "@" and its port or path. `special` is whether
// the URL's scheme is special (http, https, ws, wss, ftp, file); otherwise the host is opaque.
// The error's detail is left empty: the URL parser fills it with the whole input.
std::expected<Host, Errc> parse_host(std::string_view input, bool special);

// Domain to ASCII with lenient (browser) rules: UTS #46 non-transitional processing without the
// STD3 and DNS-length checks, an ASCII domain without "xn--" labels only lower-cased.
std::expected<std::string, Errc> domain_to_ascii(std::string_view domain);

// IPv4 and IPv6 forms.
std::expected<std::uint32_t, Errc> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::expected<std::array<std::uint16_t, 8>, Errc> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

}  // namespace tavrel::core::url

namespace tavrel {
namespace url = core::url;
}
