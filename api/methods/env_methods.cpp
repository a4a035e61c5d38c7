// The rpc methods of environments: "env.list", "env.create", "env.save", "env.delete" and
// "env.setActive". Secret values live in the secrets store under the environment's scope; the
// files hold them blank.
#include <array>
#include <tuple>

#include "api/session/blocking.hpp"
#include "api/session/environments.hpp"
#include "api/methods/route_tables.hpp"
#include "api/params/environment.hpp"
#include "api/results/result.hpp"
#include "api/send/resolve.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api {
namespace {

using workspace::Environment;
using workspace::Workspace;

using params::EnvCreateParams;
using params::EnvDeleteParams;
using params::EnvSaveParams;
using params::EnvSetActiveParams;
using params::VarsRenderParams;

ApiResult env_list(Api& api, Json) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    return results::to_result(environments_with_secrets(api, *ws));
}

ApiResult env_create(Api& api, Json p) {
    auto c = params_and_workspace<EnvCreateParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    auto id = c->second.create_environment(api.secrets(), c->first.environment);
    if (!id) return fail(id.error());
    return results::string_result(std::move(*id));
}

ApiResult env_save(Api& api, Json p) {
    auto c = params_and_workspace<EnvSaveParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    auto& [params, ws] = *c;
    // The caller holds the stored values ("env.list" fills them in): a secret it sends blank was
    // emptied, and is stored empty.
    auto id = ws.save_environment(api.secrets(), params.id, params.environment, &api.local_values(),
                                  workspace::BlankSecrets::as_given);
    if (!id) return fail(id.error());
    if (*id != params.id) replace_active_environment(api, ws, params.id, *id);
    return results::string_result(std::move(*id));
}

// The file goes to the trash on the blocking pool, which may take a while on a slow disk.
core::Task<ApiResult> env_delete(std::shared_ptr<Api> api, std::string, Json p) {
    auto c = params_and_workspace<EnvDeleteParams>(*api, std::move(p));
    if (!c) co_return std::unexpected(c.error());
    const auto job = std::make_shared<const std::pair<EnvDeleteParams, Workspace>>(std::move(*c));
    Api* a = api.get();
    auto deleting = on_blocking(*api, [a, job] { return job->second.delete_environment(a->secrets(), job->first.id); });
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(deleted.error());
    if (!*deleted) co_return fail(deleted->error());
    const auto& [params, ws] = *job;
    auto removed = workspace::scoped_values_remove(
        api->local_values(), workspace::env_scope_key(ws.scope_prefix(), params.id), std::nullopt);
    if (!removed) co_return fail(removed.error());
    replace_active_environment(*api, ws, params.id, std::nullopt);
    co_return Json(nullptr);
}

ApiResult env_set_active(Api& api, Json p) {
    auto c = params_and_workspace<EnvSetActiveParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    auto& [params, ws] = *c;
    if (params.id) {
        if (auto e = ws.read_environment(*params.id); !e) return fail(e.error());
    }
    set_active_environment(api, ws, params.id);
    return Json(nullptr);
}

// The text with its references resolved through the open workspace's variables; names that do
// not resolve stay as written.
ApiResult vars_render(Api& api, Json p) {
    auto c = params_and_workspace<VarsRenderParams>(api, std::move(p));
    if (!c) return std::unexpected(c.error());
    const auto ctx = send::resolve_context(api, c->second);
    workspace::Unresolved unresolved;
    return results::string_result(workspace::render_template(ctx, c->first.text, unresolved));
}

constexpr std::array kRoutes = {
    Route{"vars.render", &sync_method<vars_render>},
    Route{"env.list", &sync_method<env_list>},
    Route{"env.create", &sync_method<env_create>},
    Route{"env.save", &sync_method<env_save>},
    Route{"env.delete", &env_delete},
    Route{"env.setActive", &sync_method<env_set_active>},
};

}  // namespace

std::span<const Route> env_routes() { return kRoutes; }

}  // namespace tavrel::api
