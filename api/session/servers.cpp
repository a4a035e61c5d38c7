#include "api/session/servers.hpp"

#include "api/session/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::session {

std::string workspace_folder_text(const workspace::Workspace& ws) { return workspace::display_path(ws.root); }

workspace::ResolveContext server_variables(const workspace::Workspace& ws,
                                           const std::optional<std::string>& environment_id,
                                           const workspace::LocalValues* local_values) {
    // The files' values only: secret values never reach a server.
    auto scope = workspace::send_scope(ws, {nullptr, local_values, environment_id});
    std::vector<workspace::Variable> vars;
    for (const auto& v : scope.environment)
        if (!v.secret) vars.push_back(v);
    for (const auto& v : ws.meta.variables)
        if (!v.secret) vars.push_back(v);
    workspace::ResolveContext ctx;
    workspace::variables_to_map(ctx, vars, false);
    return ctx;
}

workspace::ResolveContext server_variables(Core& core, const workspace::Workspace& ws) {
    return server_variables(ws, recorded_environment_id(core, ws), &core.local_values());
}

}  // namespace tavrel::api::session
