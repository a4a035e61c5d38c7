#include "workspace/vars/send_scope.hpp"

#include "core/text/trim.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::workspace {

namespace {

std::map<std::string, std::string> local_of(const LocalValues* local_values, const std::string& scope) {
    if (!local_values) return {};
    return scoped_values_get(*local_values, scope);
}

}  // namespace

std::optional<EnvironmentLayer> environment_layer(const Workspace& ws, const ScopeSources& sources) {
    if (!sources.environment_id) return std::nullopt;
    auto env = ws.read_environment(*sources.environment_id);
    if (!env) return std::nullopt;
    const auto scope = env_scope_key(ws.scope_prefix(), *sources.environment_id);
    if (sources.secrets) sources.secrets->fill_variables(scope, env->variables);
    return EnvironmentLayer{overlay_local_values(env->variables, local_of(sources.local_values, scope)),
                            std::move(env->name)};
}

WorkspaceMeta workspace_variables(const Workspace& ws, const Secrets* secrets) {
    WorkspaceMeta meta = ws.meta;
    if (secrets) secrets->fill_variables(workspace_scope_key(ws.scope_prefix()), meta.variables);
    return meta;
}

std::vector<Variable> workspace_layer(const Workspace& ws, const WorkspaceMeta& filled,
                                      const LocalValues* local_values) {
    return overlay_local_values(filled.variables, local_of(local_values, workspace_scope_key(ws.scope_prefix())));
}

std::vector<Variable> globals_layer(const LocalValues* local_values) {
    return overlay_local_values(std::vector<Variable>{}, local_of(local_values, "globals"));
}

SendScope send_scope(const Workspace& ws, const ScopeSources& sources) {
    SendScope out;
    if (auto env = environment_layer(ws, sources)) {
        out.environment = std::move(env->variables);
        out.environment_name = std::move(env->name);
    }
    out.meta = workspace_variables(ws, sources.secrets);
    out.workspace = workspace_layer(ws, out.meta, sources.local_values);
    out.globals = globals_layer(sources.local_values);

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
