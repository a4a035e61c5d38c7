#pragma once
// Things of the workspace as an agent names them: the open workspace itself, a folder by its
// slash-separated path (created where a tool saves into a new one), a load test by its name or
// id. Errors are tool errors worded for the agent.
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/error.hpp"
#include "api/runner/selection.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// The open workspace, or Invalid with the advice to open one.
std::expected<workspace::Workspace, ToolError> require_workspace_for_tool(const session::Core& api);

// The node (folder or request) whose path is exactly `path`, depth first; none for anything else
// (no trimming: "api/" matches nothing).
const workspace::TreeNode* find_folder(const std::vector<workspace::TreeNode>& nodes, std::string_view path);

// The path of the innermost folder of `path` ("" for the requests folder), each segment matched
// to an existing folder by its trimmed display name (ASCII case ignored) or its last path segment
// (exactly), or created. Folders made before a failure stay.
std::expected<std::string, ToolError> ensure_folder_path(const workspace::Workspace& ws, std::string_view path);

struct LoadTestMatch {
    std::string id;
    workspace::LoadTest load_test;
};

// The first load test whose name equals the trimmed key (ASCII case ignored) or whose id is the
// key exactly.
std::expected<LoadTestMatch, ToolError> find_load_test(const workspace::Workspace& ws, std::string_view key);

// Every request below `nodes`, in tree order: each folder's contents at the folder's place.
void collect_requests(const std::vector<workspace::TreeNode>& nodes, std::vector<const workspace::TreeNode*>& out);

// What a collection run of `folder` (slashes at both ends ignored; empty: the whole workspace)
// works on: the given request paths in their order (found anywhere in the tree), else every
// request below the folder. Fails with the store's message or "Folder '{}' not found".
std::expected<runner::Selection, std::string> find_run_folder(const workspace::Workspace& ws, std::string_view folder,
                                                              const std::optional<std::vector<std::string>>& requests);

struct SavedRequest {
    std::string path;
    workspace::Request request;
};

// The requests below `folder` (empty: the whole workspace) that read, in tree order; the others
// are left out. Reads many files: run it on a blocking worker.
std::expected<std::vector<SavedRequest>, ApiError> folder_saved_requests(const workspace::Workspace& ws,
                                                                         std::string_view folder);

}  // namespace tavrel::api::agents
