#include "api/agents/workspace_lookups.hpp"

#include <fmt/format.h>

#include "api/session/core.hpp"
#include "api/error.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/request_ops.hpp"

namespace tavrel::api::agents {

std::expected<workspace::Workspace, ToolError> require_workspace_for_tool(const session::Core& api) {
    if (auto ws = api.workspace_snapshot()) return std::move(*ws);
    return std::unexpected(ToolError::from_api_error(ApiError::no_workspace()));
}

const workspace::TreeNode* find_folder(const std::vector<workspace::TreeNode>& nodes, std::string_view path) {
    for (const auto& n : nodes) {
        if (n.path == path) return &n;
        if (path.size() > n.path.size() && path.starts_with(n.path) && path[n.path.size()] == '/')
            if (auto* hit = find_folder(n.children, path)) return hit;
    }
    return nullptr;
}

std::expected<std::string, ToolError> ensure_folder_path(const workspace::Workspace& ws, std::string_view path) {
    std::string current;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const auto segment = text::trim(path.substr(start, slash - start));
        start = slash + 1;
        if (segment.empty()) continue;
        auto tree = ws.request_tree();
        if (!tree) return tool_error_from_workspace_error(tree.error());
        const std::vector<workspace::TreeNode>* children = &*tree;
        if (!current.empty()) {
            const auto* node = find_folder(*tree, current);
            children = node ? &node->children : nullptr;
        }
        const workspace::TreeNode* found = nullptr;
        if (children) {
            for (const auto& c : *children) {
                if (c.kind != workspace::TreeNodeKind::folder) continue;
                const auto last = c.path.substr(c.path.rfind('/') == std::string::npos ? 0 : c.path.rfind('/') + 1);
                if (text::iequals(text::trim(c.name), segment) || last == segment) {
                    found = &c;
                    break;
                }
            }
        }
        if (found) {
            current = found->path;
            continue;
        }
        auto made = ws.create_folder(current, segment);
        if (!made) return tool_error_from_workspace_error(made.error());
        current = std::move(*made);
    }
    return current;
}

std::expected<LoadTestMatch, ToolError> find_load_test(const workspace::Workspace& ws, std::string_view key) {
    const auto trimmed = text::trim(key);
    for (const auto& entry : ws.list_load_tests()) {
        if (!text::iequals(entry.name, trimmed) && entry.id != key) continue;
        auto test = ws.read_load_test(entry.id);
        if (!test) return tool_error_from_workspace_error(test.error());
        return LoadTestMatch{entry.id, std::move(*test)};
    }
    return std::unexpected(ToolError::invalid(fmt::format("Load test '{}' not found (list_load_tests)", key)));
}

void collect_requests(const std::vector<workspace::TreeNode>& nodes, std::vector<const workspace::TreeNode*>& out) {
    for (const auto& n : nodes) {
        if (n.kind == workspace::TreeNodeKind::request) out.push_back(&n);
        else collect_requests(n.children, out);
    }
}

std::expected<runner::Selection, std::string> find_run_folder(const workspace::Workspace& ws, std::string_view folder,
                                                              const std::optional<std::vector<std::string>>& requests) {
    return runner::select_run_entries(ws, workspace::trim_item_path(folder), requests);
}

std::expected<std::vector<SavedRequest>, ApiError> folder_saved_requests(const workspace::Workspace& ws,
                                                                         std::string_view folder) {
    auto tree = ws.request_tree();
    if (!tree) return std::unexpected(ApiError::from_workspace_error(tree.error()));
    const std::vector<workspace::TreeNode>* below = &*tree;
    if (!folder.empty()) {
        const auto* node = runner::find_folder_node(*tree, folder);
        if (!node) return std::unexpected(ApiError::not_found(fmt::format("Folder '{}' not found", folder)));
        below = &node->children;
    }
    std::vector<const workspace::TreeNode*> nodes;
    collect_requests(*below, nodes);
    std::vector<SavedRequest> out;
    for (const auto* n : nodes) {
        if (n->error) continue;
        if (auto r = ws.read_request(n->path)) out.push_back({n->path, std::move(*r)});
    }
    return out;
}

}  // namespace tavrel::api::agents
