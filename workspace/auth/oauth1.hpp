#pragma once
// OAuth 1.0 request signing (RFC 5849) with the optional body hash: the protocol parameters go
// into an "OAuth " Authorization header or into the URL's query.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace/auth/request.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::workspace::auth {

struct OAuth1Result {
    std::string url;
    std::optional<std::string> authorization;
    bool operator==(const OAuth1Result&) const = default;
};

// `settings` as rendered (texts untrimmed); `nonce` and `timestamp` fresh for this signing.
SchemeResult<OAuth1Result> oauth1_sign(const OAuth1Config& settings, std::string_view nonce, std::uint64_t timestamp,
                                       std::string_view method, std::string_view url,
                                       std::optional<std::string_view> content_type, std::string_view body);

// The pairs of a form-encoded text, decoded as forms are and encoded again with RFC 3986 rules,
// so "+" and "%20" both become "%20".
std::vector<std::pair<std::string, std::string>> oauth1_encoded_pairs(std::string_view text);

// The signature base string alone, for tests and for showing what was signed.
SchemeResult<std::string> oauth1_base_string(const OAuth1Config& settings, std::string_view nonce,
                                             std::uint64_t timestamp, std::string_view method, std::string_view url,
                                             std::optional<std::string_view> content_type, std::string_view body);

}  // namespace tavrel::workspace::auth
