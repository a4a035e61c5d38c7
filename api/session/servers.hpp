#pragma once
// What the "server" methods and the agent tools share of the running servers: the text that tells
// one workspace's runs from another's, and the template variables a server gets.
#include <optional>
#include <string>

#include "api/session/core.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::workspace {
class LocalValues;
class Secrets;
}  // namespace tavrel::workspace

namespace tavrel::api::session {

// The workspace folder as text (what tells two workspaces apart among the running servers).
std::string workspace_folder_text(const workspace::Workspace& ws);

// The template variables a server gets: the enabled variables of the given environment (secret
// values filled from `secrets` and local values applied, each when a store is given; without the
// secrets store no secret variable is given) under the workspace's own, which win.
workspace::ResolveContext server_variables(const workspace::Workspace& ws,
                                           const std::optional<std::string>& environment_id,
                                           const workspace::LocalValues* local_values,
                                           const workspace::Secrets* secrets = nullptr);
// The same with the recorded active environment and the core's local values and secrets.
workspace::ResolveContext server_variables(Core& core, const workspace::Workspace& ws);

}  // namespace tavrel::api::session
