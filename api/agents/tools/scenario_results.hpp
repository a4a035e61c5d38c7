#pragma once
// What the scenario tools tell an agent about a scenario's last run: the values it kept, as
// read_scenario and run_scenario list them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/agents/tool.hpp"
#include "api/scenario/kept_values.hpp"
#include "core/expected.hpp"
#include "core/json/describe.hpp"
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

// The id an rpc method of the scenario store answered with ("scenario.save", "scenario.create",
// "scenario.move"): a JSON string, or a failure naming what came instead.
inline std::expected<std::string, ToolError> id_from_rpc_result(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(
        ToolError::failed(fmt::format("invalid type: {}, expected a string", json::describe(value, true))));
}

}  // namespace tavrel::api::agents::tools
