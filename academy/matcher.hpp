#pragma once
// The check expressions of lesson labs: `{{name}}` placeholders filled from the running lab's
// values, and the test whether an actual value (from a request, a response, a message, a saved
// item) satisfies an expected expression: "*", "re:<pattern>", a comparison such as ">= 3", a
// status class such as "2xx", a text with "*" wildcards, plain text, or a whole JSON shape whose
// leaves are such expressions ("!" in front negates). Nothing here fails: an expression that
// cannot be read does not match.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::academy {

// Gives the value of a placeholder name, or none to leave the placeholder as written.
using PlaceholderLookup = std::function<std::optional<std::string>(std::string_view)>;

std::string fill_placeholders(std::string_view text, const PlaceholderLookup& lookup);
// Every string of the value filled; keys are never filled.
Json fill_placeholders_in_json(const Json& value, const PlaceholderLookup& lookup);

// null: empty; a string: its content; anything else: its compact JSON text.
std::string json_value_text(const Json& value);

bool value_matches(std::string_view expected, const Json& actual);
// `actual` null stands for a missing key or element.
bool json_matches_expected(const Json& expected, const Json* actual);

// The compiled "re:" patterns held at the moment (emptied once it holds more than 256).
std::size_t regex_cache_size();

}  // namespace tavrel::academy
