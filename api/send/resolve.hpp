#pragma once
// The variables of the open workspace and the rendering of its requests for sending: the
// resolution layers one by one or together (`resolve_context`), a request or a text rendered with
// them (`resolve_request`, `resolve_request_strict`, `render_text`). A send or a run that needs the
// layers together with the workspace record and the redactions takes them from one `send_scope`
// call, which reads the active environment once. Everything is built afresh for every call, so a
// changed environment or value applies to the next send.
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

// The resolution layers of the open workspace `ws` one by one, each built afresh from the current
// files and stores; none of them fails. The active environment's variables (empty when none is
// active or its file cannot be read), the workspace file's and the globals, each with its secret
// values filled and this machine's local values over them.
std::vector<Variable> environment_layer(session::Core& api, const workspace::Workspace& ws);
std::vector<Variable> workspace_layer(session::Core& api, const workspace::Workspace& ws);
std::vector<Variable> globals_layer(session::Core& api);
// The workspace record with the stored values of its secret variables filled in.
workspace::WorkspaceMeta workspace_variables(session::Core& api, const workspace::Workspace& ws);
// The three layers in their order of precedence: environment, workspace, globals.
workspace::ResolveContext resolve_context(session::Core& api, const workspace::Workspace& ws);

// A request of the open workspace rendered for sending with its layers: the folder chain of
// `path` (none: no folders), the workspace record with its secrets, the settings' policy on files
// outside the workspace, and authentication. Names that cannot be resolved stay as written.
std::expected<workspace::render::RenderedRequest, ApiError> resolve_request(session::Core& api,
                                                                            const workspace::Workspace& ws,
                                                                            const workspace::Request& request,
                                                                            const std::optional<std::string>& path);
// As `resolve_request`, and a rendered URL whose host holds a name left unresolved, or that begins
// with one, is refused ("undefinedVariable").
std::expected<workspace::render::RenderedRequest, ApiError> resolve_request_strict(
    session::Core& api, const workspace::Workspace& ws, const workspace::Request& request,
    const std::optional<std::string>& path);
// `text` rendered with the open workspace's layers, names that cannot be resolved left as
// written; without an open workspace the text unchanged.
std::string render_text(session::Core& api, std::string_view text);

// Renders a request of the workspace for sending with layers the caller built (one run's, or
// with a layer of its own in front), as `resolve_request_strict` does: folder chain of `path`, the workspace record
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
