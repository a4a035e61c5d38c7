#include "api/session/environments.hpp"

#include "workspace/store/environments.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::session {

results::EnvListResult environments_with_secrets(Core& core, const workspace::Workspace& ws) {
    results::EnvListResult out;
    for (auto& listed : ws.list_environments()) {
        core.secrets().fill_variables(workspace::env_scope_key(ws.scope_prefix(), listed.id),
                                      listed.environment.variables);
        out.push_back({std::move(listed.id), std::move(listed.environment)});
    }
    return out;
}

std::optional<std::string> recorded_environment_id(Core& core, const workspace::Workspace& ws) {
    return core.read_state([&](const workspace::LocalState& state) -> std::optional<std::string> {
        const auto recorded =
            std::ranges::find(state.active_env.entries, ws.meta.id, [](const auto& kv) { return kv.first; });
        if (recorded == state.active_env.entries.end()) return std::nullopt;
        return recorded->second;
    });
}

std::optional<std::string> active_environment_id(Core& core, const workspace::Workspace& ws) {
    const auto recorded = recorded_environment_id(core, ws);
    if (!recorded) return std::nullopt;
    for (const auto& listed : ws.list_environments())
        if (listed.id == *recorded) return listed.id;
    return std::nullopt;
}

void set_active_environment(Core& core, const workspace::Workspace& ws, std::optional<std::string> id) {
    core.change_state([&](workspace::LocalState& s) {
        auto& entries = s.active_env.entries;
        std::erase_if(entries, [&](const auto& kv) { return kv.first == ws.meta.id; });
        if (id) entries.emplace_back(ws.meta.id, std::move(*id));
    });
}

void replace_active_environment(Core& core, const workspace::Workspace& ws, std::string_view from,
                                std::optional<std::string> to) {
    core.change_state_if([&](workspace::LocalState& s) {
        auto& entries = s.active_env.entries;
        const auto recorded = std::ranges::find(entries, ws.meta.id, [](const auto& kv) { return kv.first; });
        if (recorded == entries.end() || recorded->second != from) return false;
        if (to) recorded->second = std::move(*to);
        else entries.erase(recorded);
        return true;
    });
}

}  // namespace tavrel::api::session
