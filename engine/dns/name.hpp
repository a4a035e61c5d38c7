#pragma once
// The name field of a DNS request made into the name to ask for: a URL, an address with a port,
// user info and paths are cut away; an IP address becomes its reverse-lookup name for PTR;
// non-ASCII labels become punycode. Errors are messages for the user.
#include <cstdint>
#include "core/expected.hpp"
#include <string>
#include <string_view>

namespace tavrel::engine::dns {

// The name in the codec's text form, absolute ("example.test.").
std::expected<std::string, std::string> prepare_dns_name(std::string_view text, std::uint16_t asked_type);

// "4.3.2.1.in-addr.arpa." for 1.2.3.4, the nibble ip6.arpa form for IPv6; empty when `ip` is not
// an address.
std::string reverse_lookup_name(std::string_view ip);

}  // namespace tavrel::engine::dns
