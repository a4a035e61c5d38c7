#pragma once
// Naming the keys an agent sent that a tool or a definition does not know, with the key it most
// likely meant: every property name that the published input schema declares, at any depth, is
// compared with the misspelt key (Jaro-Winkler over characters, ASCII case ignored) and the best
// name scoring 0.85 or more is suggested.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tavrel::api::agents::tools {

// Adds every key of every "properties" object in `schema` (nested schemas, "items",
// alternatives, definitions) to `names`. Keywords, "required" lists and enum values are no names.
void collect_schema_properties(const Json& schema, std::set<std::string>& names);

// The Jaro-Winkler similarity of two texts counted in Unicode scalar values, `a`'s characters
// looking for their matches in `b`; two empty texts score 1, one empty text 0.
double jaro_winkler(std::string_view a, std::string_view b);

// The name of `names` most like the last segment of `path` (after its last "."), or "" when no
// name scores 0.85; among equal scores the one that sorts last wins.
std::string suggest_property(std::string_view path, const std::set<std::string>& names);

// "`timeout` (did you mean `timeoutMs`?), `foo`": one item per path in the given order, the path
// shown whole, the suggestion looked for with its key alone.
std::string unknown_field_items(const std::vector<std::string>& paths, const Json& schema);

// "unknown field `x` (did you mean `y`?)" or "unknown fields `a`, `b`".
std::string unknown_fields_text(const std::vector<std::string>& paths, const Json& schema);

}  // namespace tavrel::api::agents::tools
