#include "api/runner/selection.hpp"

#include "engine/http/utf8.hpp"

namespace tavrel::api::runner {
namespace {

using workspace::TreeNode;

const TreeNode* find_node(const std::vector<TreeNode>& nodes, std::string_view path, TreeNode::Kind kind) {
    for (const auto& n : nodes) {
        if (n.kind == kind && n.path == path) return &n;
        if (n.kind == TreeNode::Kind::folder)
            if (const auto* found = find_node(n.children, path, kind)) return found;
    }
    return nullptr;
}

void collect_requests(const workspace::Workspace& ws, const std::vector<TreeNode>& nodes,
                      workspace::TreeSnapshot& snapshot, std::vector<RunEntry>& out) {
    for (const auto& n : nodes) {
        if (n.kind == TreeNode::Kind::request) out.push_back(run_entry_for(ws, n.path, &n, snapshot));
        else collect_requests(ws, n.children, snapshot, out);
    }
}

std::size_t count_requests(const std::vector<TreeNode>& nodes) {
    std::size_t n = 0;
    for (const auto& node : nodes) n += node.kind == TreeNode::Kind::request ? 1 : count_requests(node.children);
    return n;
}

std::string name_from_path(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file.empty()) return std::string(path);
    if (file == "..") return std::string(file);
    const auto dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return engine::http::utf8::lossy(file);
    return engine::http::utf8::lossy(file.substr(0, dot));
}

}  // namespace

const TreeNode* find_folder_node(const std::vector<TreeNode>& nodes, std::string_view path) {
    return find_node(nodes, path, TreeNode::Kind::folder);
}

const TreeNode* find_request_node(const std::vector<TreeNode>& nodes, std::string_view path) {
    return find_node(nodes, path, TreeNode::Kind::request);
}

RunEntry run_entry_for(const workspace::Workspace& ws, std::string_view path, const TreeNode* node) {
    workspace::TreeSnapshot none;
    return run_entry_for(ws, path, node, none);
}

RunEntry run_entry_for(const workspace::Workspace& ws, std::string_view path, const TreeNode* node,
                       workspace::TreeSnapshot& snapshot) {
    RunEntry e{std::string{}, std::string(path), node ? node->name : name_from_path(path)};
    if (node && node->error) {
        e.request = *node->error;
        return e;
    }
    // A request the walk reached is taken as it kept it.
    if (auto kept = workspace::kept_request(ws, path, snapshot)) {
        if (!*kept->request) {
            e.request = kept->request->error().message;
            return e;
        }
        e.request = **kept->request;
        return e;
    }
    auto file = workspace::resolve_request_file(ws, path, snapshot);
    if (!file) {
        e.request = file.error().message;
        return e;
    }
    auto req = workspace::read_request_file(*file, snapshot);
    if (!req) {
        e.request = req.error().message;
        return e;
    }
    e.request = std::move(*req);
    return e;
}

std::expected<Selection, std::string> select_run_entries(const workspace::Workspace& ws, std::string_view folder,
                                                         const std::optional<std::vector<std::string>>& requests) {
    workspace::TreeSnapshot snapshot;
    auto tree = ws.request_tree(&snapshot);
    if (!tree) return std::unexpected(tree.error().message);
    Selection sel;
    const std::vector<TreeNode>* nodes = &*tree;
    if (folder.empty()) {
        sel.name = ws.meta.name;
    } else {
        const auto* node = find_folder_node(*tree, folder);
        if (!node) return std::unexpected("Folder '" + std::string(folder) + "' not found");
        sel.name = node->name;
        nodes = &node->children;
    }
    if (!requests) {
        // Each entry holds a whole request: room for all of them at once, not moved as the list grows.
        sel.entries.reserve(count_requests(*nodes));
        collect_requests(ws, *nodes, snapshot, sel.entries);
        return sel;
    }
    // Named requests run wherever they lie in the tree, in the given order.
    sel.entries.reserve(requests->size());
    for (const auto& path : *requests)
        sel.entries.push_back(run_entry_for(ws, path, find_request_node(*tree, path), snapshot));
    return sel;
}

}  // namespace tavrel::api::runner
