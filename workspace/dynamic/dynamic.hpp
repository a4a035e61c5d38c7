#pragma once
// Dynamic values: "$" names that produce a fresh text each time ({{$guid}}, {{$randomInt(1, 6)}},
// {{$timestamp(-7d)}}). A constant catalogue of 170 values, each with its group, description,
// example, argument hint and generator, and the evaluator that parses a call and runs one.
// The catalogue as lists is in catalog.hpp. Generators draw from the calling thread's
// cryptographically strong generator (random.hpp).
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::workspace::dynamic {

struct Call;  // generator input: arguments, the time, the thread's generator (generator.hpp)
// The value, or none when the arguments cannot be used.
using Generator = std::optional<std::string> (*)(const Call&);

// One catalogue entry, constant data.
struct DynamicValueInfo {
    std::string_view name;         // "$guid": unique, letters and digits after the "$"
    std::string_view group;        // "IDs", "Numbers", ... (16 groups)
    std::string_view description;  // one sentence for people
    std::string_view example;
    // "" when the value takes no arguments, else "(min, max)": at most one more argument than
    // it has commas; a hint holding "…" admits any number.
    std::string_view args;
    Generator generator;
};

// Evaluates the text written between the braces ("$randomInt(1, 6)"): the value, or none for a
// name not in the catalogue, a malformed call, too many arguments, or arguments the value cannot use.
std::optional<std::string> evaluate(std::string_view text);

// The entry of that exact name, else the first whose name matches ignoring ASCII letter case
// ("$GUID" finds $guid), else none. The name is not trimmed.
const DynamicValueInfo* lookup(std::string_view name);

}  // namespace tavrel::workspace::dynamic
