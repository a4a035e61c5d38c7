#pragma once
// The text form in which matchers and selectors compare JSON values: a string without its quotes,
// numbers as written by people (1.0 is 1), containers as compact JSON in document order.
#include <optional>
#include <string>

#include "core/json/json.hpp"

namespace tavrel::formats::match {

// None for null; never fails.
std::optional<std::string> json_value_match_text(const Json& value);

}  // namespace tavrel::formats::match
