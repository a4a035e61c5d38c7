#pragma once
// The variables of a send, built once per send (or once per run) from the current files and
// stores: the three resolution layers in precedence order (the active environment, the workspace
// file, the globals), the workspace record with its secret values filled for the renderer, the
// active environment's name, and the redactions of every secret value of the environment and
// workspace layers. The environment file is read once, through the environment store (its id
// checked, links never followed); nothing is cached, so a change applies to the next send.
#include <optional>
#include <string>
#include <vector>

#include "workspace/model/variable.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/redaction.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::workspace {

class Secrets;
class LocalValues;

// Where the values come from. Without a secrets store the files' own values stand; without a
// local-value store no local value applies and the globals are empty (the command line).
struct ScopeSources {
    const Secrets* secrets = nullptr;
    const LocalValues* local_values = nullptr;
    std::optional<std::string> environment_id;  // none: no active environment
};

struct SendScope {
    // Each layer's variables, local values applied (secret flags kept).
    std::vector<Variable> environment;
    std::vector<Variable> workspace;
    std::vector<Variable> globals;
    ResolveContext context;                       // the three layers above, in that order
    WorkspaceMeta meta;                           // the workspace record, secret values filled
    std::optional<std::string> environment_name;  // the active environment, when it could be read
    Redactions redactions;                        // never null
};

// The layers one by one, as `send_scope` builds them.
// The active environment's variables (secret values filled, local values over them) and its
// name; none when no environment is active or its file cannot be read, nothing reported.
struct EnvironmentLayer {
    std::vector<Variable> variables;
    std::string name;
};
std::optional<EnvironmentLayer> environment_layer(const Workspace& ws, const ScopeSources& sources);
// The workspace record with the stored values of its secret variables filled in.
WorkspaceMeta workspace_variables(const Workspace& ws, const Secrets* secrets);
// `filled` (the record `workspace_variables` gives) with the workspace's local values over its
// variables.
std::vector<Variable> workspace_layer(const Workspace& ws, const WorkspaceMeta& filled,
                                      const LocalValues* local_values);
// One enabled, non-secret variable per stored global, in ascending order of the names.
std::vector<Variable> globals_layer(const LocalValues* local_values);

// An environment that cannot be read gives an empty environment layer, nothing reported.
SendScope send_scope(const Workspace& ws, const ScopeSources& sources);

}  // namespace tavrel::workspace
