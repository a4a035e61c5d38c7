#pragma once
// What "contains" means for the checks of scenario steps, by the shape of the actual value:
// membership for arrays (loose equality), key presence for objects, substring for the rest.
#include <string>

#include "core/json/json.hpp"

namespace tavrel::formats::check {

// "" for null, a string or number as written, compact JSON for anything else.
std::string step_value_text(const Json& v);
// Equal as numbers when both are numbers or strings that read (trimmed) as finite numbers;
// otherwise equal when their text forms are.
bool loose_equals(const Json& a, const Json& b);
bool value_contains(const Json& actual, const Json& expected);

}  // namespace tavrel::formats::check
