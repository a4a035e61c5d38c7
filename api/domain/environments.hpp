#pragma once
// What the environment methods, the workspace view and the domains that import or follow a
// description share: the environments with the stored values of their secret variables filled
// in, and the open workspace's active environment.
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/results/workspace.hpp"

namespace tavrel::api {

// The environments in the store's order, secret values filled in.
results::EnvListResult environments_with_secrets(Api& api, const workspace::Workspace& ws);
// The recorded active environment id of the workspace, when it names a listed environment.
std::optional<std::string> active_environment_id(Api& api, const workspace::Workspace& ws);

// Records `id` (none: no environment) as the workspace's active environment in "state.json".
void set_active_environment(Api& api, const workspace::Workspace& ws, std::optional<std::string> id);

}  // namespace tavrel::api
