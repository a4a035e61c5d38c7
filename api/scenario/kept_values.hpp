#pragma once
// The values a scenario's last run left, as the window and the agent tools show them: a secret value as "••••••",
// any other with every known secret in it written as its "{{name}}" reference.
#include <string>
#include <vector>

#include "api/results/scenario.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::scenario {

struct ScenarioValue {
    std::string name;
    std::string value;
    std::string kind;  // "text", "boolean", "number", "list" or "object"
    bool secret = false;
    bool operator==(const ScenarioValue&) const = default;
};

// In name order; empty for a scenario that has not run. Known secrets: the enabled secret
// variables of the active environment, then of the workspace (stored and local values applied),
// then the secret values the run itself kept.
std::vector<ScenarioValue> scenario_variables(session::Core& api, const std::string& scenario_id);

// The rows of "scenario.values", which the agent tools answer too.
inline std::vector<results::ScenarioValue> scenario_value_rows(std::vector<ScenarioValue> values) {
    std::vector<results::ScenarioValue> out;
    out.reserve(values.size());
    for (auto& v : values)
        out.push_back({std::move(v.name), std::move(v.value), results::kept_value_kind(v.kind), v.secret});
    return out;
}

}  // namespace tavrel::api::scenario
