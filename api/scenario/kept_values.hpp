#pragma once
// The values a scenario's last run left, as the window and the agent tools show them: a secret value as "••••••",
// any other with every known secret in it written as its "{{name}}" reference.
#include <string>
#include <vector>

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

}  // namespace tavrel::api::scenario
