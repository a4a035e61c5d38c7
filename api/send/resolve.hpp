#pragma once
// The variables of the open workspace and the rendering of its requests for sending. The layers,
// the workspace record with its secrets and the redactions come from one `send_scope` call, which
// reads the active environment once; built afresh for every call, so a changed environment or
// value applies to the next send.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::send {

using workspace::Variable;

// The workspace id, a hyphen and the path key: names the scopes and the cookie jar file.
inline std::string workspace_key(const workspace::Workspace& ws) { return ws.scope_prefix(); }

std::optional<std::string> active_environment_id(session::Core& api, const workspace::Workspace& ws);

// The layers, secrets and redactions of the open workspace: the active environment, the secrets
// store and this machine's local values.
workspace::SendScope send_scope(session::Core& api, const workspace::Workspace& ws);
workspace::ResolveContext resolve_context(session::Core& api, const workspace::Workspace& ws);

// Renders a request of the workspace for sending: folder chain of `path`, the workspace record
// `ws.meta` (secrets filled), the layers, the file policy, and authentication. A rendered URL whose
// host holds a name left unresolved, or that begins with one, is refused ("undefinedVariable");
// names left elsewhere in it are sent as written. `folders`: the chain of `path` as the caller read it
// already; none: read from disk now. Without `hidden_files` (an AI agent's send), no body file below
// a hidden name is read.
std::expected<workspace::render::RenderedRequest, ApiError> render_saved_request(
    const workspace::Workspace& ws, bool allow_outside_files, const workspace::ResolveContext& vars,
    const workspace::Request& request, const std::optional<std::string>& path,
    const std::vector<workspace::FolderMeta>* folders = nullptr, bool hidden_files = true);

// A request rendered on its own: no layers, no workspace headers, auth or folders; files may lie
// anywhere, relative ones start at the workspace root.
std::expected<workspace::render::RenderedRequest, ApiError> render_standalone_request(
    const workspace::Workspace& ws, const workspace::Request& request);

}  // namespace tavrel::api::send
