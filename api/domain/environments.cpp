#include "api/domain/environments.hpp"

#include "api/send/resolve.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::api {

results::EnvListResult environments_with_secrets(Api& api, const workspace::Workspace& ws) {
    results::EnvListResult out;
    for (auto& listed : workspace::list_environments(ws)) {
        api.secrets().fill_variables(workspace::env_scope_key(ws.scope_prefix(), listed.id),
                                     listed.environment.variables);
        out.push_back({std::move(listed.id), std::move(listed.environment)});
    }
    return out;
}

std::optional<std::string> active_environment_id(Api& api, const workspace::Workspace& ws) {
    auto id = send::active_environment_id(api, ws);
    if (!id) return std::nullopt;
    for (const auto& listed : workspace::list_environments(ws))
        if (listed.id == *id) return id;
    return std::nullopt;
}

void set_active_environment(Api& api, const workspace::Workspace& ws, std::optional<std::string> id) {
    api.change_state([&](workspace::LocalState& s) {
        auto& entries = s.active_env.entries;
        std::erase_if(entries, [&](const auto& kv) { return kv.first == ws.meta.id; });
        if (id) entries.emplace_back(ws.meta.id, std::move(*id));
    });
}

}  // namespace tavrel::api
