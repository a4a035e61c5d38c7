#pragma once
// The request texts that several practice routes read: form-encoded pairs (query strings and
// form bodies), the credentials of an "Authorization" header, and the number rule of paths and
// queries (decimal digits, one optional leading "+", within the width).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/header.hpp"

namespace tavrel::testkit {

using Pairs = std::vector<std::pair<std::string, std::string>>;
// One value per name, the last occurrence winning.
using QueryMap = std::map<std::string, std::string, std::less<>>;

// "+" becomes a space first, then "%" with two hexadecimal digits the byte; any other "%" stays.
// Invalid UTF-8 in the result becomes U+FFFD.
std::string form_decode(std::string_view text);
// Split at "&" (empty pieces skipped), each piece at its first "=", both sides decoded.
Pairs practice_query_pairs(std::string_view text);
QueryMap query_map(std::string_view text);

// A decimal number up to `max`: one or more digits, one optional leading "+".
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max = UINT64_MAX);

struct BasicCredentials {
    std::string user;
    std::string password;
};
// The first "Authorization" header as exactly "Basic " and strict base64 of "user:password".
std::optional<BasicCredentials> basic_credentials(const core::http::Headers& headers);
// The first "Authorization" header's credentials for `scheme` (compared ignoring ASCII case),
// trimmed; none when the value has bytes outside tab and printable ASCII.
std::optional<std::string> authorization_credentials(const core::http::Headers& headers, std::string_view scheme);
// The rest of the first "Authorization" header after exactly "Bearer " (untrimmed).
std::optional<std::string> bearer_token(const core::http::Headers& headers);

// A..Z, a..z, 0..9, "-", ".", "_" and "~" as they are; every other byte "%" and two upper-case
// hexadecimal digits.
std::string percent_encode_unreserved(std::string_view text);

// Whether a text may stand as a header value: no control byte but tab, no 0x7F.
bool header_value_ok(std::string_view value);

}  // namespace tavrel::testkit
