#pragma once
// The practice GraphQL executor: reads the query text, chooses the operation, coerces the
// variables and runs queries and mutations against the practice schema. Only root fields run code;
// below them the selection set is projected onto the JSON values they give, the runtime type read
// from each object's "__typename". The answer is the data object or the error list, never both.
// Work is bounded: fragment spreads and inline fragments nest at most `max_nesting` levels while
// fields are collected, and a request that would
// collect more than `max_collected_fields` fields ends with "Query is too complex." alone.
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "testkit/graphql/document.hpp"

namespace tavrel::testkit::graphql {

inline constexpr std::size_t max_collected_fields = 10'000;

// {"message": ..., "locations": [{"line": ..., "column": ...}]}, the locations only with one.
Json gql_error(std::string message, std::optional<GqlLocation> location = std::nullopt);

// The data object, or a non-empty array of error objects.
std::expected<Json, Json> gql_execute(std::string_view query, const Json& variables,
                                      std::optional<std::string> operation_name, bool legacy);

}  // namespace tavrel::testkit::graphql
