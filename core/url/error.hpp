#pragma once
// The URL layer's error: what made the input fail to parse, and a detail that quotes the input
// (its password masked) so a message can name the URL the user wrote without leaking a secret.
#include <cstdint>
#include <string>

#include "core/expected.hpp"

namespace tavrel::core::url {

enum class Errc : std::uint8_t {
    missing_scheme,             // a relative reference with no base to resolve it against
    host_missing,               // a special URL (or one with credentials) with an empty host
    invalid_port,               // a port that is not digits or is above 65535
    invalid_domain,             // IDNA processing failed or gave an empty name
    forbidden_host_code_point,  // a host holding a code point that no host may hold
    invalid_ipv4,               // a host that ends in a number but is no IPv4 address
    invalid_ipv6,               // a bracketed host that is no IPv6 address
    too_long,                   // input above the size limit
};

struct UrlError {
    Errc code = Errc::missing_scheme;
    std::string detail;  // "<reason> in \"<input with the password masked>\""
    bool operator==(const UrlError&) const = default;
};

template <class T>
using Result = std::expected<T, UrlError>;

// The short English reason for a code ("invalid port").
std::string_view reason(Errc code);

}  // namespace tavrel::core::url

namespace tavrel {
namespace url = core::url;
}
