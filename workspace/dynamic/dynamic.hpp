#pragma once
// Dynamic values: "$" names that produce a fresh text each time ({{$guid}}, {{$randomInt(1, 6)}}).
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::workspace::dynamic {

// Evaluates the text written between the braces ("$randomInt(1, 6)"): the value, or none for a
// name not in the catalogue, a malformed call, too many arguments, or arguments the value cannot use.
std::optional<std::string> evaluate(std::string_view text);

}  // namespace tavrel::workspace::dynamic
