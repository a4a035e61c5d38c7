// The rpc methods of the variables panel: "vars.list" (every variable a reference can reach),
// "vars.local" (this machine's local values that concern the open workspace) and
// "vars.clearLocal". Local values are the values scripts set; they live in the local-values store
// under a scope key: "<workspace key>/workspace", "<workspace key>/env/<id>" or "globals".
#include <array>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "api/methods/route_tables.hpp"
#include "api/params/environment.hpp"
#include "api/results/result.hpp"
#include "api/results/workspace.hpp"
#include "api/send/resolve.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api {
namespace {

using results::LocalScope;
using results::VariableSource;
using workspace::Variable;

// What the panel shows in place of a secret value.
constexpr std::string_view kMasked = "\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::string_view kGlobalsScope = "globals";

using LocalMap = std::map<std::string, std::string>;

ApiResult vars_list(Api& api, Json) {
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    const auto key = send::workspace_key(*ws);
    const auto env_id = send::active_environment_id(api, *ws);
    LocalMap env_local;
    if (env_id) env_local = workspace::scoped_values_get(api.local_values(), workspace::env_scope_key(key, *env_id));
    auto scope = workspace::send_scope(*ws, {&api.secrets(), &api.local_values(), env_id});
    struct Layer {
        std::vector<Variable> vars;
        VariableSource source;
        LocalMap local;
    };
    const Layer layers[] = {
        {std::move(scope.environment), VariableSource::environment, std::move(env_local)},
        {std::move(scope.workspace), VariableSource::workspace,
         workspace::scoped_values_get(api.local_values(), workspace::workspace_scope_key(key))},
        {std::move(scope.globals), VariableSource::globals,
         workspace::scoped_values_get(api.local_values(), std::string(kGlobalsScope))},
    };
    results::VarsListResult rows;
    std::set<std::string, std::less<>> seen;
    for (const auto& layer : layers) {
        for (const auto& v : layer.vars) {
            const auto trimmed = std::string(text::trim(v.key));
            if (!v.enabled || trimmed.empty() || !seen.insert(v.key).second) continue;
            rows.push_back({v.key, v.secret ? std::string(kMasked) : v.value, layer.source, v.secret,
                            layer.local.contains(trimmed)});
        }
    }
    return results::to_result(rows);
}

// Appends the values of one scope in key order, as this machine keeps them.
void append_scope(results::VarsLocalResult& out, LocalScope scope, const std::optional<std::string>& env_id,
                  const LocalMap& values) {
    for (const auto& [k, v] : values) out.push_back({scope, env_id, k, v});
}

// The open workspace's entries of the store in ascending order of their scope keys (so each
// environment's, by id, before the workspace's own), each entry's rows by name; then the globals,
// with or without an open workspace. Entries of environments since deleted are listed too: they
// are still on this machine and "vars.clearLocal" removes them.
ApiResult vars_local(Api& api, Json) {
    auto& store = api.local_values();
    results::VarsLocalResult out;
    if (auto ws = api.require_workspace()) {
        const auto prefix = send::workspace_key(*ws) + "/";
        for (const auto& [key, values] : workspace::scoped_values_list(store, prefix)) {
            const std::string_view rest = std::string_view(key).substr(prefix.size());
            if (rest == "workspace") append_scope(out, LocalScope::workspace, std::nullopt, values);
            else if (rest.starts_with("env/") && rest.size() > 4)
                append_scope(out, LocalScope::environment, std::string(rest.substr(4)), values);
        }
    }
    append_scope(out, LocalScope::globals, std::nullopt,
                 workspace::scoped_values_get(store, std::string(kGlobalsScope)));
    return results::to_result(out);
}

ApiResult vars_clear_local(Api& api, Json params) {
    auto p = read_params<params::ClearLocalParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    std::string scope;
    if (p->scope == kGlobalsScope) scope = kGlobalsScope;
    else if (p->scope == "workspace" || p->scope == "environment") {
        if (p->scope == "environment" && !p->environment_id)
            return std::unexpected(ApiError::invalid_input("environmentId is required"));
        auto ws = api.require_workspace();
        if (!ws) return std::unexpected(ws.error());
        const auto key = send::workspace_key(*ws);
        scope = p->scope == "workspace" ? workspace::workspace_scope_key(key)
                                        : workspace::env_scope_key(key, *p->environment_id);
    } else {
        return std::unexpected(ApiError::invalid_input("Unknown scope '" + p->scope + "'"));
    }
    if (auto r = workspace::scoped_values_remove(api.local_values(), scope, p->key); !r) return fail(r.error());
    return Json(nullptr);
}

constexpr std::array kRoutes = {
    Route{"vars.list", &sync_method<vars_list>},
    Route{"vars.local", &sync_method<vars_local>},
    Route{"vars.clearLocal", &sync_method<vars_clear_local>},
};

}  // namespace

std::span<const Route> vars_routes() { return kRoutes; }

}  // namespace tavrel::api
