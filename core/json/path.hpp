#pragma once
// JSON path queries (the standard JSONPath of RFC 9535): "$.store.book[?@.price < 10].title".
// A query is parsed once into a tree and applied to any number of documents. Every selector of
// the standard is here: names, wildcards, indexes, slices, filters with comparisons, logical
// operators and the five standard functions (length, count, match, search, value); filter regular
// expressions run on RE2 with a bounded memory budget, so no pattern can take the process down.
//
// `parse_json_path` and `select_json_path` are the friendly forms used by scenario outputs and
// checks and by the response filter: a path without "$" gets one in front, and the result is one
// value or, for a path that can select several, an array of every match.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::core::json {

// Parsing nests at most this deep (filters in filters, parentheses), so no query exhausts the stack.
inline constexpr std::size_t max_path_nesting = 64;
// The memory budget of one regular expression of match() and search().
inline constexpr std::int64_t path_regex_max_mem = 1 << 20;

class JsonPathQuery {
public:
    struct Node;  // the parsed tree (path.cpp)

    // The parsed query, or why the text is not one (byte position and what was expected).
    static std::expected<JsonPathQuery, std::string> parse(std::string_view text);

    // Every node the query selects, in document order (pointers into `doc`).
    std::vector<const Json*> select(const Json& doc) const;
    // The query can select at most one node: names and indexes only (RFC 9535 "singular").
    bool singular() const;

    JsonPathQuery(const JsonPathQuery&) = default;
    JsonPathQuery& operator=(const JsonPathQuery&) = default;
    JsonPathQuery(JsonPathQuery&&) noexcept = default;
    JsonPathQuery& operator=(JsonPathQuery&&) noexcept = default;
    ~JsonPathQuery();

private:
    explicit JsonPathQuery(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
    std::shared_ptr<const Node> root_;
};

// A path as a scenario output, a check or a filter names it.
struct JsonPath {
    std::string text;  // as parsed, "$" in front
    JsonPathQuery query;
    bool several = false;  // the path can select several values: the result is an array
};

inline constexpr std::string_view json_path_missing = "give a JSON path, e.g. $.id";

// Trimmed; empty gives `json_path_missing`; "$..." is used as it is, ".a" and "[0]" get "$" in
// front, "a.b" gets "$." in front. A path that does not parse gives
// "'{}' is not a JSON path ({}); use one like $.items[0].id". `several` is set when, outside
// quoted names, the path holds "*", "?", "..", or a "," or ":" inside brackets.
std::expected<JsonPath, std::string> parse_json_path(std::string_view text);

// Several: an array of every match (possibly empty). Otherwise the first match, or none.
std::optional<Json> select_json_path(const JsonPath& path, const Json& doc);

// JSON values compared as the standard compares them: numbers by value (1 equals 1.0), objects
// whatever the order of their members.
bool json_values_equal(const Json& a, const Json& b);

}  // namespace tavrel::core::json

namespace tavrel {
namespace json = core::json;
}
