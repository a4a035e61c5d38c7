#include "api/academy/saved_checks.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "academy/matcher.hpp"
#include "api/academy/lab_core.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/servers_store.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::academy {

namespace {

using ::tavrel::academy::json_matches_expected;

Json with_field(Json value, std::string_view name, Json field) {
    if (!value.is_object()) return value;
    value[std::string(name)] = std::move(field);  // an ordered object keeps a present key's place
    return value;
}

bool matches(const Json& shape, const Json& candidate) { return json_matches_expected(shape, &candidate); }

// The workspace settings as this machine sees them: the stored values of its secret variables
// filled in, and its local values laid over its variables as a send lays them (a variable with a
// local value is switched on, a local value no variable names is added).
bool workspace_holds(const CheckContext& c, const Json& shape) {
    // Read afresh, like every other item; the pass's snapshot when the file does not read.
    auto read = workspace::read_workspace_meta(c.workspace.root / workspace::root_settings_file);
    auto meta = read ? std::move(*read) : c.workspace.meta;
    c.api->secrets().fill_variables(workspace::workspace_scope_key(c.workspace.scope_prefix()), meta.variables);
    meta.variables = workspace::workspace_layer(c.workspace, meta, &c.api->local_values());
    return matches(shape, meta.to_value());
}

bool server_holds(const CheckContext& c, const Json& shape) {
    const auto running = c.api->running_servers();
    const auto root = workspace::display_path(c.workspace.root);  // as the registry records it
    for (const auto& node : c.workspace.list_servers()) {
        if (std::find(c.server_ids.begin(), c.server_ids.end(), node.id) != c.server_ids.end()) continue;
        auto def = c.workspace.read_server(node.id);
        if (!def) continue;
        const bool is_running = std::any_of(running.begin(), running.end(), [&](const auto& r) {
            return r.workspace_path == root && r.server_id == node.id;
        });
        auto candidate = with_field(with_text_field(def->to_value(), "id", node.id), "running", is_running);
        if (matches(shape, candidate)) return true;
    }
    return false;
}

bool load_test_holds(const CheckContext& c, const Json& shape) {
    for (const auto& node : c.workspace.list_load_tests()) {
        auto test = c.workspace.read_load_test(node.id);
        if (!test) continue;
        if (matches(shape, with_text_field(test->to_value(), "id", node.id))) return true;
    }
    return false;
}

bool environment_holds(const CheckContext& c, const Json& shape) {
    for (const auto& listed : c.workspace.list_environments())
        if (matches(shape, with_text_field(listed.environment.to_value(), "id", listed.id))) return true;
    return false;
}

bool tree_holds(const CheckContext& c, const Json& shape, workspace::TreeNodeKind kind) {
    auto tree = c.workspace.request_tree();
    if (!tree) return false;
    for (const auto* node : flatten_request_tree(*tree)) {
        if (node->kind != kind) continue;
        std::optional<Json> candidate;
        if (kind == workspace::TreeNodeKind::request) {
            auto file = workspace::resolve_request_file(c.workspace, node->path);
            if (!file) continue;
            auto request = workspace::read_request_file(*file);
            if (!request) continue;
            candidate = with_text_field(request->to_value(), "path", node->path);
        } else {
            auto folder = c.workspace.read_folder(node->path);
            if (!folder) continue;
            candidate = with_text_field(with_text_field(folder->to_value(), "path", node->path), "name", node->name);
        }
        if (matches(shape, *candidate)) return true;
    }
    return false;
}

bool item_holds(const CheckContext& c, std::string_view key, const Json& shape) {
    if (key == "workspace") return workspace_holds(c, shape);
    if (key == "server") return server_holds(c, shape);
    if (key == "loadTest") return load_test_holds(c, shape);
    if (key == "environment") return environment_holds(c, shape);
    if (key == "request") return tree_holds(c, shape, workspace::TreeNodeKind::request);
    if (key == "folder") return tree_holds(c, shape, workspace::TreeNodeKind::folder);
    return false;  // a kind of item the workspace does not have
}

void flatten_into(const std::vector<workspace::TreeNode>& nodes, std::vector<const workspace::TreeNode*>& out) {
    for (const auto& n : nodes) {
        out.push_back(&n);
        flatten_into(n.children, out);
    }
}

}  // namespace

Json with_text_field(Json value, std::string_view name, std::string_view text) {
    return with_field(std::move(value), name, Json(std::string(text)));
}

std::vector<const workspace::TreeNode*> flatten_request_tree(const std::vector<workspace::TreeNode>& nodes) {
    std::vector<const workspace::TreeNode*> out;
    flatten_into(nodes, out);
    return out;
}

bool check_saved_item(const CheckContext& context, const Json& expected) {
    if (!expected.is_object()) return false;
    for (const auto& [key, shape] : expected.items())
        if (!item_holds(context, key, shape)) return false;
    return true;
}

}  // namespace tavrel::api::academy
