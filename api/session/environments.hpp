#pragma once
// What the environment methods, the workspace view, the domains that import or follow a
// description and the agent tools share: the environments with the stored values of their secret
// variables filled in, and the open workspace's active environment.
#include <optional>
#include <string>
#include <string_view>

#include "api/results/workspace.hpp"
#include "api/session/core.hpp"

namespace tavrel::api::session {

// The environments in the store's order, secret values filled in.
results::EnvListResult environments_with_secrets(Core& core, const workspace::Workspace& ws);
// The active environment id "state.json" records for the workspace, as it stands (a send reads
// no environment list for it: an id no longer listed resolves nothing).
std::optional<std::string> recorded_environment_id(Core& core, const workspace::Workspace& ws);
// The recorded active environment id of the workspace, when it names a listed environment.
std::optional<std::string> active_environment_id(Core& core, const workspace::Workspace& ws);

// Records `id` (none: no environment) as the workspace's active environment in "state.json".
void set_active_environment(Core& core, const workspace::Workspace& ws, std::optional<std::string> id);
// When the workspace's recorded active environment is `from`, records `to` in its place (none:
// no environment) and saves "state.json"; otherwise writes nothing. One take of the state lock,
// so a choice made meanwhile by another call is never overwritten.
void replace_active_environment(Core& core, const workspace::Workspace& ws, std::string_view from,
                                std::optional<std::string> to);

}  // namespace tavrel::api::session
