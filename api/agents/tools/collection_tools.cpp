// The tools that list and change the collection's requests and folders: list_requests,
// save_requests, delete_items and save_folder_settings. Changes are checked whole first, then
// put to the user, then written; the window is told what changed.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/agents/agent_file_path.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/approval.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/method_label.hpp"
#include "api/agents/request_args.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/collection_change.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/send/resolve.hpp"
#include "api/session/core.hpp"
#include "api/session/blocking.hpp"
#include "api/session/environments.hpp"
#include "api/params/environment.hpp"
#include "api/params/scenario.hpp"
#include "api/params/workspace.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "servers/records/results.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::size_t kMaxUrlReads = 5000;
constexpr std::size_t kMaxSaves = 200;

using workspace::TreeNode;
using workspace::TreeNodeKind;

// ---- list_requests

using ListArgs = args::ListRequests;

// A folder or request as list_requests lists it; the method is "GraphQL" for a GraphQL request,
// the kind is named for any request but HTTP, and the URL is read for the first 5000 requests.
struct ListedItem {
    std::string path;
    std::string type;  // "folder" or "request"
    std::string name;
    std::optional<std::string> method;
    std::optional<workspace::RequestKind> kind;
    std::optional<std::string> url;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "listed item";
    static constexpr auto fields() {
        using R = ListedItem;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("path", &R::path),     rec::field("type", &R::type),
                          rec::field("name", &R::name),     rec::field("method", &R::method, o),
                          rec::field("kind", &R::kind, o),  rec::field("url", &R::url, o),
                          rec::field("error", &R::error, o)};
    }
    bool operator==(const ListedItem&) const = default;
};

struct ListRequestsResult {
    std::vector<ListedItem> items;

    static constexpr std::string_view record_name = "list_requests result";
    static constexpr auto fields() { return std::tuple{rec::field("items", &ListRequestsResult::items)}; }
    bool operator==(const ListRequestsResult&) const = default;
};

void list_items(const workspace::Workspace& ws, const std::vector<TreeNode>& nodes, std::size_t& reads,
                std::vector<ListedItem>& out) {
    for (const auto& n : nodes) {
        ListedItem item{.path = n.path, .type = n.kind == TreeNodeKind::folder ? "folder" : "request", .name = n.name};
        if (n.kind == TreeNodeKind::request) {
            const bool http = !n.request_kind || *n.request_kind == workspace::RequestKind::http;
            if (http && n.graphql) item.method = "GraphQL";
            else if (n.method) item.method = *n.method;
            if (!http) item.kind = *n.request_kind;
            if (reads < kMaxUrlReads) {
                auto file = workspace::resolve_request_file(ws, n.path);
                if (file)
                    if (auto request = workspace::read_request_file(*file)) {
                        item.url = request->url;
                        ++reads;
                    }
            }
            item.error = n.error;
        }
        out.push_back(std::move(item));
        list_items(ws, n.children, reads, out);
    }
}

std::size_t count_request_items(const std::vector<ListedItem>& items) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const ListedItem& i) { return i.type == "request"; }));
}

// ---- save_requests

using SaveArgs = args::SaveRequests;

struct PendingSave {
    std::size_t index = 0;
    std::string folder;
    std::optional<std::string> path;
    workspace::Request request;
    Json given;  // the entry as the agent wrote it, without "folder" and "path"
};

session::OpenTarget saved_target(const std::vector<std::string>& paths) {
    if (paths.size() == 1) return session::TargetRequest{paths.front()};
    const auto& first = paths.front();
    const auto slash = first.rfind('/');
    return session::TargetFolder{slash == std::string::npos || slash == 0 ? std::string() : first.substr(0, slash)};
}

// Writes one pending save over the stored request at `path`.
std::expected<void, ToolError> write_over(const workspace::Workspace& ws, const std::string& path, bool replace,
                                          PendingSave& p) {
    auto file = agent_request_file(ws, path);
    if (!file) return tool_error_from_workspace_error(file.error());
    auto stored = workspace::read_request_file(*file);
    if (!stored) return tool_error_from_workspace_error(stored.error());
    auto merged = merge_saved_request(replace, *stored, p.request, p.given, p.index);
    if (!merged) return std::unexpected(ToolError::invalid(std::move(merged.error())));
    if (auto saved = ws.save_request(path, std::move(*merged)); !saved)
        return tool_error_from_workspace_error(saved.error());
    return {};
}

// ---- delete_items

using DeleteArgs = args::DeleteItems;

// What delete_items shows the user and the call that deletes it, with that method's parameters.
struct Deletion {
    std::string line;
    std::string method;
    Json params;
};

template <class P>
Json deletion_params(std::string id) {
    return rec::to_value(P{std::move(id)});
}

// A request or folder saved by save_requests.
struct SavedItem {
    std::string path;
    bool created = false;

    static constexpr std::string_view record_name = "saved request";
    static constexpr auto fields() {
        return std::tuple{rec::field("path", &SavedItem::path), rec::field("created", &SavedItem::created)};
    }
    bool operator==(const SavedItem&) const = default;
};

struct SaveRequestsResult {
    std::vector<SavedItem> saved;

    static constexpr std::string_view record_name = "save_requests result";
    static constexpr auto fields() { return std::tuple{rec::field("saved", &SaveRequestsResult::saved)}; }
    bool operator==(const SaveRequestsResult&) const = default;
};

struct FailedDeletion {
    std::string item;
    std::string error;

    static constexpr std::string_view record_name = "failed deletion";
    static constexpr auto fields() {
        return std::tuple{rec::field("item", &FailedDeletion::item), rec::field("error", &FailedDeletion::error)};
    }
    bool operator==(const FailedDeletion&) const = default;
};

struct DeleteItemsResult {
    std::vector<std::string> deleted;
    std::vector<FailedDeletion> failed;

    static constexpr std::string_view record_name = "delete_items result";
    static constexpr auto fields() {
        return std::tuple{rec::field("deleted", &DeleteItemsResult::deleted),
                          rec::field("failed", &DeleteItemsResult::failed)};
    }
    bool operator==(const DeleteItemsResult&) const = default;
};

// What save_folder_settings answers: "collection", or the folder's path.
struct FolderSettingsResult {
    std::string saved;

    static constexpr std::string_view record_name = "save_folder_settings result";
    static constexpr auto fields() { return std::tuple{rec::field("saved", &FolderSettingsResult::saved)}; }
    bool operator==(const FolderSettingsResult&) const = default;
};

std::size_t count_below(const std::vector<TreeNode>& nodes) {
    std::vector<const TreeNode*> out;
    collect_requests(nodes, out);
    return out.size();
}

// ---- save_folder_settings

using FolderSettingsArgs = args::FolderSettings;

struct FolderChanges {
    std::optional<workspace::Auth> auth;
    std::optional<std::vector<workspace::KeyValue>> headers;
    std::optional<workspace::Scripts> scripts;
    std::optional<std::string> docs;
};

// The given settings in place of the stored ones; masked credentials keep their stored values.
template <class Meta>
void apply_changes(Meta& meta, const FolderChanges& c) {
    if (c.auth) {
        auto auth = *c.auth;
        keep_masked_credentials(meta.auth, auth);
        meta.auth = std::move(auth);
    }
    if (c.headers) {
        auto headers = *c.headers;
        keep_masked_headers(meta.headers, headers);
        meta.headers = std::move(headers);
    }
    if (c.scripts) meta.scripts = *c.scripts;
    if (c.docs) meta.docs = *c.docs;
}

}  // namespace

core::Task<ToolOutcome> list_requests_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<ListArgs>(std::move(call.arguments), "list_requests");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto tree = ws->request_tree();
    if (!tree) co_return std::unexpected(ToolError::from_api_error(ApiError::from_workspace_error(tree.error())));
    const auto folder = strip_slashes(args->folder);
    std::vector<TreeNode> roots;
    if (folder.empty()) {
        roots = std::move(*tree);
    } else {
        const auto* node = find_folder(*tree, folder);
        if (!node || node->kind != TreeNodeKind::folder)
            co_return std::unexpected(
                ToolError::invalid(fmt::format("Folder '{}' not found (paths come from list_requests)", folder)));
        roots = node->children;
    }
    auto walk = on_blocking(*api, [snapshot = std::move(*ws), roots = std::move(roots)] {
        ListRequestsResult listed;
        std::size_t reads = 0;
        list_items(snapshot, roots, reads, listed.items);
        return listed;
    });
    auto items = co_await std::move(walk);
    if (!items) co_return std::unexpected(ToolError::failed(items.error().message));
    const auto n = count_request_items(items->items);
    co_return ToolOutput{plural(n, "request"), rec::to_value(*items), std::nullopt};
}

core::Task<ToolOutcome> save_requests_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<SaveArgs>(std::move(call.arguments), "save_requests");
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (args->requests.empty()) co_return std::unexpected(ToolError::invalid("requests is empty"));
    if (args->requests.size() > kMaxSaves)
        co_return std::unexpected(
            ToolError::invalid(fmt::format("At most {} requests per call; send them in batches", kMaxSaves)));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));

    std::vector<PendingSave> pending;
    for (std::size_t i = 0; i < args->requests.size(); ++i) {
        auto& element = args->requests[i];
        if (!element.is_object())
            co_return std::unexpected(ToolError::invalid(fmt::format("requests[{}] is not an object", i)));
        PendingSave p;
        p.index = i;
        if (auto it = element.find("folder"); it != element.end()) {
            if (it->is_string()) p.folder = it->get<std::string>();
            element.erase(it);
        }
        if (auto it = element.find("path"); it != element.end()) {
            if (it->is_string() && !text::is_blank(it->get_ref<const std::string&>())) p.path = it->get<std::string>();
            element.erase(it);
        }
        p.given = element;
        auto request = parse_request_arg(std::move(element));
        if (!request)
            co_return std::unexpected(ToolError::invalid(fmt::format("requests[{}]: {}", i, request.error())));
        if (!p.path && text::is_blank(request->name))
            co_return std::unexpected(ToolError::invalid(fmt::format("requests[{}] needs a name", i)));
        p.request = std::move(*request);
        pending.push_back(std::move(p));
    }

    // Saved scripts run with the real secrets, so they are always shown to the user.
    std::vector<std::string> lines;
    std::vector<std::string> script_lines;
    for (const auto& p : pending) {
        std::string label;
        if (p.path) label = *p.path;
        else if (const auto f = strip_slashes(p.folder); !f.empty()) label = fmt::format("{}/{}", f, p.request.name);
        else label = p.request.name;
        lines.push_back(fmt::format("{} {}", request_method_label(p.request), label));
        append_request_script_lines(script_lines, label, p.request, p.given);
    }
    const bool scripts = !script_lines.empty();
    for (auto& l : script_lines) lines.push_back(std::move(l));
    auto title = fmt::format("Save {}?", plural(pending.size(), "request"));
    auto approved = co_await confirm_collection_change(api, std::move(title), std::move(lines), call, scripts);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    SaveRequestsResult value;
    std::vector<std::string> paths;
    std::size_t created = 0;
    for (auto& p : pending) {
        std::string path;
        bool made = false;
        if (p.path) {
            path = *p.path;
            if (auto w = write_over(*ws, path, args->replace, p); !w) co_return std::unexpected(std::move(w.error()));
        } else {
            auto folder = ensure_folder_path(*ws, p.folder);
            if (!folder) co_return std::unexpected(std::move(folder.error()));
            auto tree = ws->request_tree();
            if (!tree) co_return tool_error_from_workspace_error(tree.error());
            const std::vector<TreeNode>* here = &*tree;
            if (!folder->empty()) {
                const auto* node = find_folder(*tree, *folder);
                here = node ? &node->children : nullptr;
            }
            const TreeNode* match = nullptr;
            if (here)
                for (const auto& n : *here)
                    if (n.kind == TreeNodeKind::request &&
                        text::iequals(text::trim(n.name), text::trim(p.request.name))) {
                        match = &n;
                        break;
                    }
            if (match) {
                path = match->path;
                if (auto w = write_over(*ws, path, args->replace, p); !w)
                    co_return std::unexpected(std::move(w.error()));
            } else {
                auto made_path = ws->create_request(*folder, p.request);
                if (!made_path) co_return tool_error_from_workspace_error(made_path.error());
                path = std::move(*made_path);
                made = true;
            }
        }
        if (made) ++created;
        value.saved.push_back({path, made});
        paths.push_back(std::move(path));
    }

    const auto updated = pending.size() - created;
    std::string text;
    if (updated == 0) text = "Added " + plural(created, "request");
    else if (created == 0) text = "Updated " + plural(updated, "request");
    else text = fmt::format("Added {}, updated {}", created, updated);
    auto target = saved_target(paths);
    emit_show(*api, target);
    co_return ToolOutput{std::move(text), rec::to_value(value), std::move(target)};
}

core::Task<ToolOutcome> delete_items_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<DeleteArgs>(std::move(call.arguments), "delete_items");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));

    std::vector<Deletion> deletions;
    auto tree = ws->request_tree();
    if (!tree) co_return std::unexpected(ToolError::from_api_error(ApiError::from_workspace_error(tree.error())));
    for (const auto& entry : args->paths) {
        const auto* node = find_folder(*tree, strip_slashes(entry));
        if (!node)
            co_return std::unexpected(
                ToolError::invalid(fmt::format("'{}' not found (paths come from list_requests)", entry)));
        if (node->kind == TreeNodeKind::request)
            deletions.push_back(
                {fmt::format("Request {}", node->path), "item.delete", deletion_params<params::PathParam>(node->path)});
        else
            deletions.push_back(
                {fmt::format("Folder {} ({} inside)", node->path, plural(count_below(node->children), "request")),
                 "item.delete", deletion_params<params::PathParam>(node->path)});
    }

    const auto envs = environments_with_secrets(*api, *ws);
    for (const auto& entry : args->environments) {
        auto it = std::find_if(envs.begin(), envs.end(), [&](const results::EnvironmentEntry& e) {
            return text::iequals(e.environment.name, entry) || e.id == entry;
        });
        if (it == envs.end())
            co_return std::unexpected(ToolError::invalid(fmt::format("Environment '{}' not found", entry)));
        deletions.push_back({fmt::format("Environment {}", it->environment.name), "env.delete",
                             deletion_params<params::EnvDeleteParams>(it->id)});
    }

    const auto tests = ws->list_load_tests();
    for (const auto& entry : args->load_tests) {
        auto it = std::find_if(tests.begin(), tests.end(), [&](const workspace::LoadTestNode& t) {
            return text::iequals(t.name, entry) || t.id == entry;
        });
        if (it == tests.end())
            co_return std::unexpected(ToolError::invalid(fmt::format("Load test '{}' not found", entry)));
        deletions.push_back({fmt::format("Load test {} (and its run history)", it->name), "load.delete",
                             deletion_params<params::ScenarioIdParam>(it->id)});
    }

    // A scenario is found as every scenario tool finds it, and read: a file that cannot be read
    // refuses the call before anything is asked.
    for (const auto& entry : args->scenarios) {
        auto found = find_scenario(*ws, entry);
        if (!found) co_return std::unexpected(std::move(found.error()));
        const auto& id = found->id;
        deletions.push_back(
            {fmt::format("Scenario {}", id), "scenario.delete", deletion_params<params::ScenarioIdParam>(id)});
    }
    auto scenario_list = workspace::scenarios::list(*ws);
    if (!scenario_list) co_return tool_error_from_workspace_error(scenario_list.error());
    auto folder_ids = workspace::scenarios::ids(*ws);
    if (!folder_ids) co_return tool_error_from_workspace_error(folder_ids.error());
    for (const auto& entry : args->scenario_folders) {
        const auto wanted = strip_slashes(text::trim(entry));
        auto it = std::find_if(folder_ids->begin(), folder_ids->end(),
                               [&](const std::string& id) { return text::iequals(id, wanted); });
        if (it == folder_ids->end())
            co_return std::unexpected(
                ToolError::invalid(fmt::format("Scenario folder '{}' not found (list_scenarios `folders`)", entry)));
        const auto prefix = *it + "/";
        const auto inside =
            std::count_if(scenario_list->begin(), scenario_list->end(),
                          [&](const workspace::ScenarioNode& s) { return !s.folder && s.id.starts_with(prefix); });
        deletions.push_back({fmt::format("Scenario folder {} ({} inside)", *it, plural(inside, "scenario")),
                             "scenario.deleteFolder", deletion_params<params::ScenarioIdParam>(*it)});
    }

    const auto servers = ws->list_servers();
    for (const auto& entry : args->servers) {
        auto it = std::find_if(servers.begin(), servers.end(), [&](const workspace::ServerNode& s) {
            return text::iequals(s.name, entry) || s.id == entry;
        });
        if (it == servers.end())
            co_return std::unexpected(ToolError::invalid(fmt::format("Server '{}' not found", entry)));
        deletions.push_back({fmt::format("Server {}", it->name), "server.delete",
                             deletion_params<servers::records::ServerIdParam>(it->id)});
    }

    if (deletions.empty()) co_return std::unexpected(ToolError::invalid("Nothing to delete"));

    ApprovalRequest q;
    q.kind = session::ConfirmKind::delete_;
    q.title = fmt::format("Delete {}?", plural(deletions.size(), "item"));
    q.message = fmt::format("{} wants to delete (to the trash):", call.session ? call.session->client : std::string());
    // Every item is shown (one left out would go unseen), and redacted: a name or path can hold a
    // secret's value.
    for (const auto& d : deletions) q.items.push_back(d.line);
    q.confirm_label = "Delete";
    q.danger = true;
    auto shown = redact_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto answer = co_await ask_user_approval(api, std::move(*shown), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    const auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    DeleteItemsResult value;
    for (const auto& d : deletions) {
        auto done = co_await rpc(api, d.method, d.params, context);
        if (done) value.deleted.push_back(d.line);
        else value.failed.push_back({d.line, done.error().message});
    }
    auto text = "Deleted " + plural(value.deleted.size(), "item");
    co_return ToolOutput{std::move(text), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> save_folder_settings_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<FolderSettingsArgs>(std::move(call.arguments), "save_folder_settings");
    if (!args) co_return std::unexpected(std::move(args.error()));
    FolderChanges changes;
    if (args->auth) {
        auto auth = workspace::Auth::from_value(std::move(*args->auth));
        if (!auth) co_return std::unexpected(ToolError::invalid("auth: " + auth.error().message));
        changes.auth = std::move(*auth);
    }
    if (args->headers) {
        std::vector<std::string> unknown;
        auto headers = headers_from_arg(std::move(*args->headers), &unknown);
        if (!headers) co_return std::unexpected(ToolError::invalid(std::move(headers.error())));
        if (!unknown.empty()) co_return std::unexpected(unknown_arguments_error("save_folder_settings", unknown));
        changes.headers = std::move(*headers);
    }
    changes.scripts = args->scripts;
    changes.docs = args->docs;
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const bool collection = strip_slashes(args->folder).empty();
    if (!collection && args->variables)
        co_return std::unexpected(ToolError::invalid(
            "Only the collection (folder \"\") has variables; use save_environment for per-environment values"));
    const auto shown = collection ? std::string("the collection") : fmt::format("folder {}", args->folder);
    std::vector<std::string> names;
    if (changes.auth) names.push_back("auth");
    if (changes.headers) names.push_back("headers");
    if (changes.scripts) names.push_back("scripts");
    if (changes.docs) names.push_back("docs");
    if (args->variables) names.push_back("variables");
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;

    std::vector<std::string> lines{list};
    const bool scripts = changes.scripts && has_scripts(*changes.scripts);
    if (scripts)
        append_script_lines(lines, collection ? "Collection" : fmt::format("Folder {}", args->folder),
                            *changes.scripts);
    auto approved = co_await confirm_collection_change(api, fmt::format("Change the settings of {}?", shown),
                                                       std::move(lines), call, scripts);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    std::string saved_path;
    if (collection) {
        // Read again after the answer: what the user changed while the question was open stays.
        auto now = require_workspace_for_tool(*api);
        if (!now) co_return std::unexpected(std::move(now.error()));
        if (now->root != ws->root)
            co_return std::unexpected(
                ToolError::failed("Another workspace was opened while the question was open; nothing was saved."));
        auto meta = send::workspace_variables(*api, *now);
        apply_changes(meta, changes);
        if (args->variables) meta.variables = merge_variables(meta.variables, *args->variables, false);
        const params::WorkspaceSaveMetaParams params{std::move(meta)};
        auto done = co_await rpc(api, "workspace.saveMeta", rec::to_value(params),
                                 session::AgentContext::for_call(call.session, call.cancel, call.blocked));
        if (!done) co_return std::unexpected(ToolError::from_api_error(std::move(done.error())));
    } else {
        auto folder = ensure_folder_path(*ws, args->folder);
        if (!folder) co_return std::unexpected(std::move(folder.error()));
        auto meta = ws->read_folder(*folder);
        if (!meta) co_return tool_error_from_workspace_error(meta.error());
        apply_changes(*meta, changes);
        if (auto w = ws->save_folder_meta(*folder, std::move(*meta)); !w)
            co_return tool_error_from_workspace_error(w.error());
        saved_path = std::move(*folder);
    }
    session::OpenTarget target = session::TargetFolder{saved_path};
    emit_show(*api, target);
    const FolderSettingsResult value{collection ? std::string("collection") : saved_path};
    co_return ToolOutput{"Updated " + list, rec::to_value(value), std::move(target)};
}

}  // namespace tavrel::api::agents::tools
