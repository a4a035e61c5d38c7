#pragma once
// What a signing scheme sees of a request, and what it hands back. Schemes are pure functions of
// this record, their settings, the time and a nonce: they return the changes to make or one
// message, and the caller changes the request only after a scheme succeeded. The record is small
// on purpose so the schemes do not depend on how rendering represents a request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/http/header.hpp"
#include "core/text/case.hpp"

namespace tavrel::workspace::auth {

using Header = core::http::Header;
using Headers = core::http::Headers;

// A rendered request: method, full URL text (query included), headers as written (names keep
// their letter case; repeats allowed) and body bytes.
struct SignInput {
    std::string method;
    std::string url;
    Headers headers;
    std::string body;
};

// The outcome of a scheme: the URL to send when it changes, and headers that each replace every
// header of the same name (ASCII case-insensitive), in this order.
struct AuthChange {
    std::optional<std::string> url;
    Headers set_headers;
    bool operator==(const AuthChange&) const = default;
};

// A scheme's own failure: the sentence shown to the user, alone.
template <class T>
using SchemeResult = std::expected<T, std::string>;
inline std::unexpected<std::string> scheme_error(std::string message) { return std::unexpected(std::move(message)); }

using core::text::ascii_lower;
using core::text::ascii_upper;
using core::text::iequals;

// The value of the first header of that name (ASCII case-insensitive, exact length).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);
inline std::optional<std::string_view> find_content_type(const Headers& headers) {
    return find_header(headers, "content-type");
}
// Removes every header of that name, keeping the order of the others, then appends (name, value).
void set_header(Headers& headers, std::string_view name, std::string_view value);
// Applies a scheme's result to a request.
void apply_change(SignInput& request, const AuthChange& change);

}  // namespace tavrel::workspace::auth
