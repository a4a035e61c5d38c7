#include "api/send/resolve.hpp"

#include "api/session/core.hpp"
#include "api/session/environments.hpp"
#include "api/send/auth_step.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::send {

std::optional<std::string> active_environment_id(session::Core& api, const workspace::Workspace& ws) {
    return session::recorded_environment_id(api, ws);
}

namespace {

workspace::ScopeSources sources_of(session::Core& api, const workspace::Workspace& ws) {
    return {&api.secrets(), &api.local_values(), send::active_environment_id(api, ws)};
}

std::expected<workspace::render::RenderedRequest, ApiError> render_with(
    const workspace::Workspace& ws, const workspace::WorkspaceMeta& meta, bool allow_outside_files,
    const workspace::ResolveContext& vars, const workspace::Request& request, const std::optional<std::string>& path,
    const std::vector<workspace::FolderMeta>* folders, bool hidden_files) {
    workspace::render::RenderInputs inputs;
    if (path) inputs.folders = folders ? *folders : ws.folder_chain(*path);
    inputs.workspace = meta;
    inputs.root = ws.root;
    inputs.allow_outside_files = allow_outside_files;
    inputs.hidden_files = hidden_files;
    auto rendered = workspace::render::render_request(request, inputs, vars, sending_auth_step());
    if (!rendered) return std::unexpected(ApiError::from_workspace_error(rendered.error()));
    return std::move(*rendered);
}

// A URL whose host is still a name, or that begins with one, has nowhere to go: the names are
// checked in the rendered URL, its path parameters filled in.
std::expected<workspace::render::RenderedRequest, ApiError> refuse_unresolved_url(
    std::expected<workspace::render::RenderedRequest, ApiError> rendered) {
    if (!rendered) return rendered;
    if (auto e = workspace::unresolved_url_error(
            rendered->url, workspace::Unresolved(rendered->unresolved.begin(), rendered->unresolved.end())))
        return std::unexpected(
            ApiError::from_workspace_error(workspace::WorkspaceError::undefined_variable(std::move(*e))));
    return rendered;
}

}  // namespace

workspace::SendScope send_scope(session::Core& api, const workspace::Workspace& ws) {
    return workspace::send_scope(ws, sources_of(api, ws));
}

std::vector<Variable> environment_layer(session::Core& api, const workspace::Workspace& ws) {
    auto env = workspace::environment_layer(ws, sources_of(api, ws));
    if (!env) return {};
    return std::move(env->variables);
}

workspace::WorkspaceMeta workspace_variables(session::Core& api, const workspace::Workspace& ws) {
    return workspace::workspace_variables(ws, &api.secrets());
}

std::vector<Variable> workspace_layer(session::Core& api, const workspace::Workspace& ws) {
    return workspace::workspace_layer(ws, workspace_variables(api, ws), &api.local_values());
}

std::vector<Variable> globals_layer(session::Core& api) { return workspace::globals_layer(&api.local_values()); }

workspace::ResolveContext resolve_context(session::Core& api, const workspace::Workspace& ws) {
    workspace::ResolveContext out;
    workspace::variables_to_map(out, environment_layer(api, ws), false);
    workspace::variables_to_map(out, workspace_layer(api, ws), false);
    workspace::variables_to_map(out, globals_layer(api), false);
    return out;
}

std::expected<workspace::render::RenderedRequest, ApiError> resolve_request(session::Core& api,
                                                                            const workspace::Workspace& ws,
                                                                            const workspace::Request& request,
                                                                            const std::optional<std::string>& path) {
    std::vector<workspace::FolderMeta> folders;
    if (path) folders = ws.folder_chain(*path);
    const auto meta = workspace_variables(api, ws);
    const bool allow_outside_files = api.settings_snapshot().files_outside_workspace;
    const auto vars = resolve_context(api, ws);
    return render_with(ws, meta, allow_outside_files, vars, request, path, &folders, true);
}

std::expected<workspace::render::RenderedRequest, ApiError> resolve_request_strict(
    session::Core& api, const workspace::Workspace& ws, const workspace::Request& request,
    const std::optional<std::string>& path) {
    return refuse_unresolved_url(resolve_request(api, ws, request, path));
}

std::string render_text(session::Core& api, std::string_view text) {
    auto ws = api.workspace_snapshot();
    if (!ws) return std::string(text);
    workspace::Unresolved unresolved;
    return workspace::render_template(resolve_context(api, *ws), text, unresolved);
}

std::expected<workspace::render::RenderedRequest, ApiError> render_saved_request(
    const workspace::Workspace& ws, bool allow_outside_files, const workspace::ResolveContext& vars,
    const workspace::Request& request, const std::optional<std::string>& path,
    const std::vector<workspace::FolderMeta>* folders, bool hidden_files) {
    return refuse_unresolved_url(
        render_with(ws, ws.meta, allow_outside_files, vars, request, path, folders, hidden_files));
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

}  // namespace tavrel::api::send
