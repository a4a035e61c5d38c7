#pragma once
// The variable side of one request run: the view handed to the next script (six scopes and the
// typed values), the active environment, and the changes the scripts keep, which reach this
// machine's local values only when the run is over (`apply_script_changes`). The view renders
// `{{name}}` references the way `pm.variables.get` finds them (`script_values`).
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "script/records.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::script {

namespace sc = tavrel::script;

struct ActiveEnvironment {
    std::string id;
    std::string name;
};

struct ScriptState {
    std::vector<sc::VariableChange> changes;
    // Every change the scripts made, in order, local values and unkept environment values too
    // (what a scenario step applies to the scenario's variables).
    std::vector<sc::VariableChange> made;
    std::optional<ActiveEnvironment> environment;
    sc::Variables variables;
    bool accept_environment_changes = false;
    // Names of the secret variables of the environment and workspace layers: what scripts set on
    // them is kept in the secrets store.
    std::set<std::string, std::less<>> secret_environment;
    std::set<std::string, std::less<>> secret_collection;
};

// The view of a send scope: environment and workspace variables (enabled, trimmed names, the
// later of a name wins), the globals; overrides, local, data and typed empty.
ScriptState script_state(const workspace::SendScope& scope, const std::optional<std::string>& environment_id);

// The six rendering scopes, first wins: overrides, local, data (JSON values as text),
// environment, collection, globals.
workspace::ResolveContext script_values(const ScriptState& state);

// A change as the next script sees it: set or unset in its scope, its typed value kept under
// "<scope>:<name>" when it has one.
void apply_variable_change(sc::Variables& variables, const sc::VariableChange& change);

// Stores the kept changes for the open workspace; the warning to show, if any.
std::optional<std::string> apply_script_changes(session::Core& api, const workspace::Workspace& ws,
                                                const ScriptState& state);

}  // namespace tavrel::api::script
