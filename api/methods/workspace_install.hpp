#pragma once
// Making a workspace the open one: what "workspace.open" and "workspace.create" do once the store
// has opened or created the folder, and what the start-up reopening does with the remembered one.
#include "api/api.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api {

// Carries the workspace's data-folder entries (secrets, cookie file) over to its current key,
// builds its view, makes it the open workspace and records it as the most recent one. Returns the
// view; when the view cannot be built the error is returned and the open workspace is unchanged.
ApiResult install_workspace(Api& api, workspace::Workspace ws);

}  // namespace tavrel::api
