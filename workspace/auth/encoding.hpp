#pragma once
// The URL reading and RFC 3986 percent-encoding that the signing schemes share, and the random
// nonces they use. Paths and queries are always taken in the serialized, already percent-encoded
// form the URL parser produces, so a scheme signs the text the HTTP client sends.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"
#include "workspace/auth/request.hpp"

namespace tavrel::workspace::auth {

inline constexpr std::string_view kBadUrlMessage =
    "The request URL isn't a valid absolute URL (http://\u2026 or https://\u2026).";
inline constexpr std::string_view kNoHostMessage = "The request URL has no host name.";

// The URL text trimmed of Unicode white space and parsed as an absolute URL with a host.
SchemeResult<url::Url> parse_request_url(std::string_view text);
// The serialized host (IPv6 in brackets), then ":" and the port when the URL carries one (the
// parser has already dropped a default port).
std::string host_header_value(const url::Url& u);

// Unreserved bytes (letters, digits, "-._~") copied, every other byte as "%XX" (upper case).
std::string percent_encode_rfc3986(std::string_view bytes);
// The same, but `keep` is copied too when given ("/" for a canonical path).
std::string percent_encode_keeping(std::string_view bytes, std::optional<char> keep);
// "%" and two hex digits become that byte; everything else (a lone "%", "+") is copied.
std::string percent_decode_bytes(std::string_view text);

// `count` bytes from a cryptographically secure generator.
std::string random_bytes(std::size_t count);
// `count` random bytes as 2*count lowercase hexadecimal digits.
std::string random_token(std::size_t count);
// A random version 4 UUID, lowercase and hyphenated (36 characters).
std::string random_uuid_text();

std::string hex_lower(std::string_view bytes);
// RFC 4648 section 5 alphabet without padding.
std::string base64url_encode(std::string_view bytes);
// Splits at every `sep`, trims each piece of Unicode white space and drops empty pieces.
std::vector<std::string> split_trimmed(std::string_view text, char sep);

}  // namespace tavrel::workspace::auth
