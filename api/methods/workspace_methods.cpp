// The rpc methods of the open workspace and its request tree: "workspace.*", "item.*",
// "request.*" and "folder.*".
#include <array>
#include <tuple>

#include "api/session/blocking.hpp"
#include "api/session/environments.hpp"
#include "api/methods/retarget.hpp"
#include "api/methods/route_tables.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/methods/workspace_install.hpp"
#include "api/params/workspace.hpp"
#include "api/results/result.hpp"
#include "api/results/workspace.hpp"
#include "api/scenario/commands.hpp"
#include "core/log/log.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api {
namespace {

using workspace::Workspace;
using workspace::WorkspaceMeta;

using params::FolderCreateParams;
using params::FolderSaveParams;
using params::ItemMoveParams;
using params::ItemRenameParams;
using params::PathParam;
using params::RequestCreateParams;
using params::RequestSaveParams;
using params::WorkspaceCreateParams;
using params::WorkspaceSaveMetaParams;

// ---- helpers

std::expected<results::WorkspaceView, ApiError> workspace_view(Api& api, const Workspace& ws) {
    auto tree = ws.request_tree();
    if (!tree) return fail(tree.error());
    return results::WorkspaceView{workspace::display_path(ws.root), send::workspace_variables(api, ws),
                                  std::move(*tree), environments_with_secrets(api, ws), active_environment_id(api, ws)};
}

ApiResult view_result(Api& api, const Workspace& ws) {
    auto view = workspace_view(api, ws);
    if (!view) return std::unexpected(view.error());
    return results::to_result(*view);
}

}  // namespace

ApiResult install_workspace(Api& api, Workspace ws) {
    if (auto m = api.secrets().move_workspace_scopes(ws.meta.id, ws.scope_prefix()); !m)
        log::warn("api::workspace", "could not move secrets: " + m.error().message);
    const auto cookies = api.data_dir() / "cookies";
    std::error_code ec;
    if (std::filesystem::exists(cookies / (ws.meta.id + ".json"), ec) &&
        !std::filesystem::exists(cookies / (ws.scope_prefix() + ".json"), ec))
        std::filesystem::rename(cookies / (ws.meta.id + ".json"), cookies / (ws.scope_prefix() + ".json"), ec);
    auto view = view_result(api, ws);
    if (!view) return view;
    // The console and the values kept by scenario runs belong to the folder: reopening the same
    // folder keeps them.
    if (auto before = api.workspace_snapshot();
        before && before->root.lexically_normal() != ws.root.lexically_normal()) {
        api.send_state().console->clear();
        scenario::clear_scenario_values(api);
    }
    api.set_open_workspace(ws);
    api.watch_workspace(ws.root);
    api.record_recent_workspace(ws);
    return view;
}

namespace {

// ---- workspace.*

ApiResult workspace_open(Api& api, Json p) {
    auto params = read_params<PathParam>(std::move(p));
    if (!params) return std::unexpected(params.error());
    auto ws = Workspace::open(params->path);
    if (!ws) return fail(ws.error());
    return install_workspace(api, std::move(*ws));
}

ApiResult workspace_create(Api& api, Json p) {
    auto params = read_params<WorkspaceCreateParams>(std::move(p));
    if (!params) return std::unexpected(params.error());
    auto ws = Workspace::create(params->path, params->name);
    if (!ws) return fail(ws.error());
    return install_workspace(api, std::move(*ws));
}

ApiResult workspace_current(Api& api, Json) {
    auto ws = api.workspace_snapshot();
    if (!ws) return Json(nullptr);
    return view_result(api, *ws);
}

ApiResult workspace_reload(Api& api, Json) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    if (auto r = ws->reload_meta(); !r) return fail(r.error());
    api.update_open_workspace(*ws);
    return view_result(api, *ws);
}

ApiResult workspace_close(Api& api, Json) {
    api.set_open_workspace(std::nullopt);
    api.send_state().console->clear();
    scenario::clear_scenario_values(api);
    api.watch_workspace(std::nullopt);
    api.change_state([](workspace::LocalState& s) { s.last_workspace.reset(); });
    return Json(nullptr);
}

ApiResult workspace_recent(Api& api, Json) { return results::to_result(api.state_copy().recent); }

ApiResult workspace_remove_recent(Api& api, Json p) {
    auto params = read_params<PathParam>(std::move(p));
    if (!params) return std::unexpected(params.error());
    api.change_state([&](workspace::LocalState& s) {
        std::erase_if(s.recent, [&](const workspace::RecentWorkspace& r) { return r.path == params->path; });
    });
    return Json(nullptr);
}

ApiResult workspace_save_meta(Api& api, Json p) {
    auto params = read_params<WorkspaceSaveMetaParams>(std::move(p));
    if (!params) return std::unexpected(params.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    // The one save path of variables: secret values go to the secrets store, the file gets them
    // blank. The caller holds the stored values (the view fills them in), so a blank one was emptied.
    if (auto s = workspace::save_workspace_settings(*ws, api.secrets(), std::move(params->meta),
                                                    workspace::BlankSecrets::as_given);
        !s)
        return fail(s.error());
    if (api.update_open_workspace(*ws)) api.record_recent_workspace(*ws);
    return rec::to_value(send::workspace_variables(api, *ws));
}

ApiResult workspace_tree(Api& api, Json) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto tree = ws->request_tree();
    if (!tree) return fail(tree.error());
    return results::to_result(results::WorkspaceTreeResult(std::move(*tree)));
}

// ---- items, requests, folders

template <class T>
ApiResult answer(workspace::WsResult<T> r) {
    if (!r) return fail(r.error());
    if constexpr (std::is_void_v<T>) return Json(nullptr);
    else if constexpr (std::is_same_v<T, std::string>) return results::string_result(std::move(*r));
    else return results::to_result(*r);
}

ApiResult request_read(Api& api, Json p) {
    auto c = params_and_workspace<PathParam>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.read_request(c->first.path));
}
ApiResult request_save(Api& api, Json p) {
    auto c = params_and_workspace<RequestSaveParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.save_request(c->first.path, std::move(c->first.request)));
}
ApiResult request_create(Api& api, Json p) {
    auto c = params_and_workspace<RequestCreateParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.create_request(c->first.parent, std::move(c->first.request)));
}
ApiResult folder_read(Api& api, Json p) {
    auto c = params_and_workspace<PathParam>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.read_folder(c->first.path));
}
ApiResult folder_save(Api& api, Json p) {
    auto c = params_and_workspace<FolderSaveParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.save_folder_meta(c->first.path, std::move(c->first.meta)));
}
ApiResult folder_create(Api& api, Json p) {
    auto c = params_and_workspace<FolderCreateParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.create_folder(c->first.parent, c->first.name));
}
// The references of load tests and scenarios follow an item to its new path.
ApiResult retargeted(const Workspace& ws, std::string_view old_path, workspace::WsResult<std::string> moved) {
    if (moved) {
        const auto from = workspace::trim_item_path(old_path);
        retarget_load_tests(ws, from, *moved);
        retarget_scenarios(ws, from, *moved);
    }
    return answer(std::move(moved));
}

ApiResult item_rename(Api& api, Json p) {
    auto c = params_and_workspace<ItemRenameParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return retargeted(c->second, c->first.path, c->second.rename_item(c->first.path, c->first.name));
}
ApiResult item_move(Api& api, Json p) {
    auto c = params_and_workspace<ItemMoveParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    std::optional<std::size_t> index;
    if (c->first.index) index = static_cast<std::size_t>(*c->first.index);
    return retargeted(c->second, c->first.path, c->second.move_item(c->first.path, c->first.parent, index));
}
ApiResult item_duplicate(Api& api, Json p) {
    auto c = params_and_workspace<PathParam>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    return answer(c->second.duplicate_item(c->first.path));
}
// The item goes to the trash on the blocking pool: a large folder may take a while.
core::Task<ApiResult> item_delete(std::shared_ptr<Api> api, std::string, Json p) {
    auto c = params_and_workspace<PathParam>(*api, std::move(p));
    if (!c) co_return std::unexpected(c.error());
    const auto job = std::make_shared<const std::pair<PathParam, Workspace>>(std::move(*c));
    auto deleting = on_blocking(*api, [job] { return job->second.delete_item(job->first.path); });
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return answer(std::move(*deleted));
}

constexpr std::array kRoutes = {
    Route{"workspace.open", &sync_method<workspace_open>},
    Route{"workspace.create", &sync_method<workspace_create>},
    Route{"workspace.close", &sync_method<workspace_close>},
    Route{"workspace.current", &sync_method<workspace_current>},
    Route{"workspace.reload", &sync_method<workspace_reload>},
    Route{"workspace.recent", &sync_method<workspace_recent>},
    Route{"workspace.removeRecent", &sync_method<workspace_remove_recent>},
    Route{"workspace.saveMeta", &sync_method<workspace_save_meta>},
    Route{"workspace.tree", &sync_method<workspace_tree>},
    Route{"request.read", &sync_method<request_read>},
    Route{"request.save", &sync_method<request_save>},
    Route{"request.create", &sync_method<request_create>},
    Route{"folder.read", &sync_method<folder_read>},
    Route{"folder.save", &sync_method<folder_save>},
    Route{"folder.create", &sync_method<folder_create>},
    Route{"item.rename", &sync_method<item_rename>},
    Route{"item.move", &sync_method<item_move>},
    Route{"item.duplicate", &sync_method<item_duplicate>},
    Route{"item.delete", &item_delete},
};

}  // namespace

std::span<const Route> workspace_routes() { return kRoutes; }

}  // namespace tavrel::api
