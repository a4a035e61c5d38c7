#pragma once
// What the scenario tools tell an agent about a scenario's last run: the values it kept, as
// read_scenario and run_scenario list them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/scenario/kept_values.hpp"
#include "core/record/record.hpp"
#include "workspace/model/scenario.hpp"

namespace tavrel::api::agents::tools {

using api::scenario::scenario_value_rows;

// Why `s` cannot be written (a step list nested deeper than the writers follow), or none: what
// `Scenario::to_value` checks before a scenario goes into an rpc's parameters.
inline std::optional<std::string> unwritable_scenario(const workspace::Scenario& s) {
    for (const auto* list : {&s.steps, &s.always})
        if (auto ok = workspace::check_writable_depth(*list); !ok) return ok.error().message;
    return std::nullopt;
}

}  // namespace tavrel::api::agents::tools
