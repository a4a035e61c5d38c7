#include "api/imports/tree_lookup.hpp"

#include "core/text/case.hpp"

namespace tavrel::api::imports {

using workspace::TreeNode;

const TreeNode* find_tree_node(std::string_view path, const TreeNode& node) {
    if (node.path == path) return &node;
    for (const auto& child : node.children)
        if (const auto* hit = find_tree_node(path, child)) return hit;
    return nullptr;
}

const TreeNode* find_tree_node(std::string_view path, const std::vector<TreeNode>& nodes) {
    for (const auto& n : nodes)
        if (const auto* hit = find_tree_node(path, n)) return hit;
    return nullptr;
}

void collect_request_paths(const std::vector<TreeNode>& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        if (n.kind == TreeNode::Kind::request) out.push_back(n.path);
        else collect_request_paths(n.children, out);
    }
}

std::optional<std::string> find_request_in_folder(const workspace::Workspace& ws, std::string_view folder,
                                                  std::string_view key) {
    auto tree = ws.request_tree();
    if (!tree) return std::nullopt;
    const auto* node = find_tree_node(folder, *tree);
    if (!node || node->kind == TreeNode::Kind::request) return std::nullopt;
    std::vector<std::string> paths;
    collect_request_paths(node->children, paths);
    for (const auto& p : paths) {
        auto file = workspace::resolve_request_file(ws, p);
        if (!file) continue;
        auto r = workspace::read_request_file(*file);
        if (!r) continue;
        if ((r->openapi && text::iequals(r->openapi->operation, key)) || r->name == key) return p;
    }
    return std::nullopt;
}

}  // namespace tavrel::api::imports
