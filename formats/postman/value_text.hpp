#pragma once
// The text of a JSON value where an importer needs a text: null gives "", a string its own text
// (no quotes), any other value its compact JSON text.
#include <string>

#include "core/json/json.hpp"

namespace tavrel::formats {

std::string json_value_as_text(const Json& v);

}  // namespace tavrel::formats
