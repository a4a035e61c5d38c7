#include "api/send/resolve.hpp"

#include "workspace/store/environments.hpp"

#include "api/api.hpp"
#include "api/send/auth_step.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::send {

namespace {

std::string workspace_scope(const workspace::Workspace& ws) {
    return workspace::workspace_scope_key(workspace_key(ws));
}

}  // namespace

std::optional<std::string> active_environment_id(Api& api, const workspace::Workspace& ws) {
    const auto state = api.state_copy();
    for (const auto& [k, v] : state.active_env.entries)
        if (k == ws.meta.id) return v;
    return std::nullopt;
}

std::vector<Variable> environment_layer(Api& api, const workspace::Workspace& ws) {
    const auto id = active_environment_id(api, ws);
    if (!id) return {};
    auto env = workspace::read_environment(ws, *id);  // checks the id, never follows a link
    if (!env) return {};
    const auto scope = workspace::env_scope_key(workspace_key(ws), *id);
    api.secrets().fill_variables(scope, env->variables);
    return workspace::overlay_local_values(env->variables, api.local_values().get(scope));
}

workspace::WorkspaceMeta workspace_variables(Api& api, const workspace::Workspace& ws) {
    auto meta = ws.meta;
    api.secrets().fill_variables(workspace_scope(ws), meta.variables);
    return meta;
}

std::vector<Variable> workspace_layer(Api& api, const workspace::Workspace& ws) {
    return workspace::overlay_local_values(workspace_variables(api, ws).variables,
                                           api.local_values().get(workspace_scope(ws)));
}

std::vector<Variable> globals_layer(Api& api) {
    return workspace::overlay_local_values(std::vector<Variable>{}, api.local_values().get("globals"));
}

workspace::ResolveContext resolve_context(Api& api, const workspace::Workspace& ws) {
    workspace::ResolveContext ctx;
    workspace::variables_to_map(ctx, environment_layer(api, ws), false);
    workspace::variables_to_map(ctx, workspace_layer(api, ws), false);
    workspace::variables_to_map(ctx, globals_layer(api), false);
    return ctx;
}

Redactions secret_redactions(Api& api, const workspace::Workspace& ws) {
    auto out = std::make_shared<std::vector<Redaction>>();
    for (const auto& layer : {environment_layer(api, ws), workspace_layer(api, ws)})
        for (const auto& v : layer)
            if (v.secret) add_redaction(*out, text::trim(v.key), v.value);
    return out;
}

std::string undefined_in_url_message(const std::vector<std::string>& names) {
    std::string subject;
    for (const auto& n : names) {
        if (!subject.empty()) subject += ", ";
        subject += "{{" + n + "}}";
    }
    return subject +
           " in the URL is not defined. Select an environment that defines it, or add it under Environments. "
           "Names are case-sensitive.";
}

std::expected<workspace::render::RenderedRequest, ApiError> resolve_request(Api& api, const workspace::Workspace& ws,
                                                                             const workspace::Request& request,
                                                                             const std::optional<std::string>& path,
                                                                             bool strict) {
    workspace::render::RenderInputs inputs;
    if (path) inputs.folders = workspace::folder_chain(ws, *path);
    inputs.workspace = workspace_variables(api, ws);
    inputs.root = ws.root;
    inputs.allow_outside_files = api.settings_snapshot().files_outside_workspace;
    const auto ctx = resolve_context(api, ws);
    if (strict) {
        // The names the URL text itself leaves unresolved (path parameters are not variables).
        workspace::Unresolved left;
        (void)workspace::render_template(ctx, text::trim(request.url), left);
        if (!left.empty()) {
            return std::unexpected(ApiError::from_workspace_error(workspace::WorkspaceError::undefined_variable(
                undefined_in_url_message({left.begin(), left.end()}))));
        }
    }
    auto rendered = workspace::render::render_request(request, inputs, ctx, sending_auth_step());
    if (!rendered) return std::unexpected(ApiError::from_workspace_error(rendered.error()));
    return std::move(*rendered);
}

std::expected<workspace::render::RenderedRequest, ApiError> render_standalone_request(
    const workspace::Workspace& ws, const workspace::Request& request) {
    workspace::render::RenderInputs inputs;
    inputs.root = ws.root;
    inputs.allow_outside_files = true;
    const workspace::ResolveContext none;
    auto rendered = workspace::render::render_request(request, inputs, none, sending_auth_step());
    if (!rendered) return std::unexpected(ApiError::from_workspace_error(rendered.error()));
    return std::move(*rendered);
}

std::string render_text(Api& api, std::string_view text) {
    auto ws = api.workspace_snapshot();
    if (!ws) return std::string(text);
    workspace::Unresolved left;
    return workspace::render_template(resolve_context(api, *ws), text, left);
}

}  // namespace tavrel::api::send
