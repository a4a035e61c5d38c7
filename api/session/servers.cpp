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
    if (auto env = workspace::environment_layer(ws, {secrets, local_values, environment_id}))
        vars = std::move(env->variables);
    // The workspace's own as saved (no local value over them); a secret one has its saved value
    // in the secrets store, the file keeps it blank.
    for (auto& v : workspace::workspace_variables(ws, secrets).variables) vars.push_back(std::move(v));
    workspace::ResolveContext ctx;
    workspace::variables_to_map(ctx, vars, false);
    return ctx;
}

workspace::ResolveContext server_variables(Core& core, const workspace::Workspace& ws) {
    return server_variables(ws, recorded_environment_id(core, ws), &core.local_values(), &core.secrets());
}

}  // namespace tavrel::api::session
