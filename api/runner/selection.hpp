#pragma once
// Which requests a collection run works on, in run order: every request below a folder (or the
// whole workspace) in sidebar order, or a chosen list. A request file that cannot be read does
// not stop the selection: its entry carries the error and the run reports it as a failed result.
// The selection is the run's snapshot of the requests: each entry holds its request as it was
// read here, once, and the run sends it as it stands (an edit of a request file during the run
// applies to the next run). The settings of the folders above a request are read each time it
// runs.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "workspace/model/request.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::runner {

struct RunEntry {
    std::variant<workspace::Request, std::string> request;  // the saved request, or why it can't be read
    std::string path;                                       // below the requests folder
    std::string name;

    const workspace::Request* saved() const { return std::get_if<workspace::Request>(&request); }
};

struct Selection {
    std::string name;  // the folder's name, or the workspace's for the whole workspace
    std::vector<RunEntry> entries;
};

// Depth first, in tree order, each node before its children; the first exact path match.
const workspace::TreeNode* find_folder_node(const std::vector<workspace::TreeNode>& nodes, std::string_view path);
const workspace::TreeNode* find_request_node(const std::vector<workspace::TreeNode>& nodes, std::string_view path);

// The entry of one request: named by the node, else by the path's file name without extension,
// with its request read now; with `snapshot`, taken from what the walk of the
// tree read (each file is read once for all the entries).
RunEntry run_entry_for(const workspace::Workspace& ws, std::string_view path, const workspace::TreeNode* node);
RunEntry run_entry_for(const workspace::Workspace& ws, std::string_view path, const workspace::TreeNode* node,
                       workspace::TreeSnapshot& snapshot);

// The requests of `folder` (empty: the whole workspace) in sidebar order; with `requests`, those
// paths in the given order, wherever they lie. Fails with "Folder '{}' not found" or the tree's read error.
std::expected<Selection, std::string> select_run_entries(const workspace::Workspace& ws, std::string_view folder,
                                                         const std::optional<std::vector<std::string>>& requests);

}  // namespace tavrel::api::runner
