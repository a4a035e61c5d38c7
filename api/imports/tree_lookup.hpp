#pragma once
// Lookups over the request tree: the node of a folder by its path, the paths of the requests
// below some nodes, and the first request below a folder that answers to an operation key (any
// ASCII case) or, failing that, to a name (exactly).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/store/request_tree.hpp"

namespace tavrel::api::imports {

// Depth-first pre-order from `node` itself; the first node whose path equals `path` byte for byte.
const workspace::TreeNode* find_tree_node(std::string_view path, const workspace::TreeNode& node);
// Over a top-level list: each node in order, the first hit.
const workspace::TreeNode* find_tree_node(std::string_view path, const std::vector<workspace::TreeNode>& nodes);
// Appends the path of every request below `nodes`, depth first in tree order.
void collect_request_paths(const std::vector<workspace::TreeNode>& nodes, std::vector<std::string>& out);
// Reads files: run it on the blocking pool. Unreadable requests are skipped.
std::optional<std::string> find_request_in_folder(const workspace::Workspace& ws, std::string_view folder,
                                                  std::string_view key);

}  // namespace tavrel::api::imports
