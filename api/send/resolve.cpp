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

workspace::SendScope send_scope(session::Core& api, const workspace::Workspace& ws) {
    return workspace::send_scope(ws, {&api.secrets(), &api.local_values(), send::active_environment_id(api, ws)});
}

workspace::ResolveContext resolve_context(session::Core& api, const workspace::Workspace& ws) {
    return send_scope(api, ws).context;
}

std::expected<workspace::render::RenderedRequest, ApiError> render_saved_request(
    const workspace::Workspace& ws, bool allow_outside_files, const workspace::ResolveContext& vars,
    const workspace::Request& request, const std::optional<std::string>& path,
    const std::vector<workspace::FolderMeta>* folders, bool hidden_files) {
    workspace::render::RenderInputs inputs;
    if (path) inputs.folders = folders ? *folders : ws.folder_chain(*path);
    inputs.workspace = ws.meta;
    inputs.root = ws.root;
    inputs.allow_outside_files = allow_outside_files;
    inputs.hidden_files = hidden_files;
    auto rendered = workspace::render::render_request(request, inputs, vars, sending_auth_step());
    if (!rendered) return std::unexpected(ApiError::from_workspace_error(rendered.error()));
    // A URL whose host is still a name, or that begins with one, has nowhere to go: the names
    // are checked in the rendered URL, its path parameters filled in.
    if (auto e = workspace::unresolved_url_error(
            rendered->url, workspace::Unresolved(rendered->unresolved.begin(), rendered->unresolved.end())))
        return std::unexpected(
            ApiError::from_workspace_error(workspace::WorkspaceError::undefined_variable(std::move(*e))));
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

}  // namespace tavrel::api::send
