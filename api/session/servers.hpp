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
}

namespace tavrel::api::session {

// The workspace folder as text (what tells two workspaces apart among the running servers).
std::string workspace_folder_text(const workspace::Workspace& ws);

// The template variables a server gets: the enabled variables of the given environment (local
// values applied when a store is given) under the workspace's own, which win. Secret variables
// are left out, so a template naming one keeps its placeholder: a definition pulled with the
// workspace must not be able to hand a secret to whoever calls the server.
workspace::ResolveContext server_variables(const workspace::Workspace& ws,
                                           const std::optional<std::string>& environment_id,
                                           const workspace::LocalValues* local_values);
// The same with the recorded active environment and the core's local values.
workspace::ResolveContext server_variables(Core& core, const workspace::Workspace& ws);

}  // namespace tavrel::api::session
