#pragma once
// Which kind of operation a GraphQL document runs: rendering opens a subscription only for a
// document whose selected operation subscribes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrel::workspace::render {

enum class GraphqlOperationKind : std::uint8_t { query, mutation, subscription };

// The kind of the operation named `operation_name` (trimmed); without a name, or with a blank
// one, the kind of the document's only operation. None when no operation has that name or,
// without a name, when the document does not hold exactly one operation. The shorthand "{ … }"
// is a query. Comments, strings and block strings are skipped; a malformed document gives what
// its well-formed prefix shows.
std::optional<GraphqlOperationKind> graphql_operation_kind(std::string_view document,
                                                           std::optional<std::string_view> operation_name);

}  // namespace tavrel::workspace::render
