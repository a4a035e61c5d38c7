#include "api/session/servers.hpp"

#include "api/session/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::session {

std::string workspace_folder_text(const workspace::Workspace& ws) { return workspace::display_path(ws.root); }

workspace::ResolveContext server_variables(const workspace::Workspace& ws,
                                           const std::optional<std::string>& environment_id,
                                           const workspace::LocalValues* local_values,
                                           const workspace::Secrets* secrets) {
    std::vector<workspace::Variable> vars;
    // Without the secrets store a secret has no value to give: it is left out.
    const auto add = [&](std::vector<workspace::Variable> layer) {
        for (auto& v : layer)
            if (secrets || !v.secret) vars.push_back(std::move(v));
    };
    if (auto env = workspace::environment_layer(ws, {secrets, local_values, environment_id}))
        add(std::move(env->variables));
    // The workspace's own as saved (no local value over them); a secret one has its saved value
    // in the secrets store, the file keeps it blank.
    add(workspace::workspace_variables(ws, secrets).variables);
    workspace::ResolveContext ctx;
    workspace::variables_to_map(ctx, vars, false);
    return ctx;
}

workspace::ResolveContext server_variables(Core& core, const workspace::Workspace& ws) {
    return server_variables(ws, recorded_environment_id(core, ws), &core.local_values(), &core.secrets());
}

}  // namespace tavrel::api::session
