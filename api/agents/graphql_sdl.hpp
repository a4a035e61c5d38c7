#pragma once
// A GraphQL schema as agents read it cheaply: the "data" of an introspection response as compact
// SDL (root operation types, then every named type; at most three description lines as comments;
// deprecation marks). Built-in scalars and introspection types are left out. Reading is lenient:
// a missing or mistyped member is taken as absent.
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::api::agents {

std::string introspection_to_sdl(const Json& data);

// The pieces, also used on their own by the GraphQL tools.
std::string type_ref_text(const Json& ref);
std::string input_value_text(const Json& value);
std::string deprecation_suffix(const Json& item);
void description_comment_lines(std::string& out, const Json& item, std::string_view indent);

}  // namespace tavrel::api::agents
