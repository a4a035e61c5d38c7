#pragma once
// The read-only view of a received request that route matching and mock templates work on, and
// the decoding rules of paths and query strings.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace tavrel::servers::mock {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// A body's text as one JSON value: arrays and objects nest at most `limits::json_body_depth`
// levels and only white space may follow; none when it is not JSON.
std::optional<Json> parse_body_json(std::string_view text);

struct MockRequest {
    std::string method;
    std::string path = "/";  // not decoded
    std::string query;       // raw, after "?"
    TextPairs params;        // captured by the matched route's path pattern
    TextPairs query_pairs;
    TextPairs headers;  // names compared ignoring ASCII case
    std::string body;   // invalid UTF-8 replaced

    // The body as one JSON value (`parse_body_json`), parsed on the first call and kept; none
    // when the body is not JSON.
    const Json* json_body() const;

    std::optional<std::string_view> header(std::string_view name) const;

private:
    mutable bool json_parsed_ = false;
    mutable std::optional<Json> json_;
};

// Each "%" with two hex digits becomes its byte; invalid UTF-8 in the result is replaced.
std::string percent_decode_text(std::string_view text);
// "a=1&b=x+y&c" → (a,1) (b,"x y") (c,""); empty pieces skipped, order and repeats kept.
TextPairs parse_query_pairs(std::string_view query);

}  // namespace tavrel::servers::mock
