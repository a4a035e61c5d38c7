#include "workspace/vars/send_scope.hpp"

#include "core/text/trim.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::workspace {

namespace {

std::map<std::string, std::string> local_of(const ScopeSources& s, const std::string& scope) {
    if (!s.local_values) return {};
    return scoped_values_get(*s.local_values, scope);
}

}  // namespace

SendScope send_scope(const Workspace& ws, const ScopeSources& sources) {
    SendScope out;
    const auto prefix = ws.scope_prefix();
    if (sources.environment_id) {
        if (auto env = ws.read_environment(*sources.environment_id)) {
            const auto scope = env_scope_key(prefix, *sources.environment_id);
            if (sources.secrets) sources.secrets->fill_variables(scope, env->variables);
            out.environment = overlay_local_values(env->variables, local_of(sources, scope));
            out.environment_name = std::move(env->name);
        }
    }
    out.meta = ws.meta;
    const auto ws_scope = workspace_scope_key(prefix);
    if (sources.secrets) sources.secrets->fill_variables(ws_scope, out.meta.variables);
    out.workspace = overlay_local_values(out.meta.variables, local_of(sources, ws_scope));
    out.globals = overlay_local_values(std::vector<Variable>{}, local_of(sources, "globals"));

    variables_to_map(out.context, out.environment, false);
    variables_to_map(out.context, out.workspace, false);
    variables_to_map(out.context, out.globals, false);

    auto redactions = std::make_shared<std::vector<Redaction>>();
    for (const auto* layer : {&out.environment, &out.workspace})
        for (const auto& v : *layer)
            if (v.secret) add_redaction(*redactions, text::trim(v.key), v.value);
    out.redactions = std::move(redactions);
    return out;
}

}  // namespace tavrel::workspace
