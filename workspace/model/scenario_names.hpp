#pragma once
// The variable-name rule of scenarios and the search for the first badly formed name that a
// scenario's steps would define or pass on. The scenario check runs it over every step, so a
// scenario whose output or input cannot be a variable is refused with the place and the name.
#include <optional>
#include <string>
#include <string_view>

#include "workspace/model/scenario_step.hpp"

namespace tavrel::workspace {

// None when `name` (trimmed) can be a variable name, else why not: "a value has no name", or
// "'{}' can't be a variable name (no spaces or braces)" for one holding "{", "}" or white space.
std::optional<std::string> check_variable_name(std::string_view name);

// Keeps the first problem found: "{label}: {problem}" for a non-blank name that fails the rule.
void note_name_problem(std::optional<std::string>& first_problem, std::string_view label, std::string_view name);
// The names `step` defines or passes on (outputs, inputs, loop variable, set values, scenario
// inputs and outputs, asked variable), each judged with `note_name_problem`. Not recursive.
void check_step_names(std::optional<std::string>& first_problem, const Step& step);

}  // namespace tavrel::workspace
