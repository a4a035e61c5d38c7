#pragma once
// The variable layers of the open workspace and the rendering of its requests and texts.
// Three layers, in precedence order: the active environment (secret values filled, local values
// over them), the workspace file's variables (likewise), and the globals (local values only).
// Built afresh for every call, so a changed environment or value applies to the next send.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/send/redaction.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::api::send {

using workspace::Variable;

// The workspace id, a hyphen and the path key: names the scopes and the cookie jar file.
inline std::string workspace_key(const workspace::Workspace& ws) { return ws.scope_prefix(); }

std::optional<std::string> active_environment_id(Api& api, const workspace::Workspace& ws);
std::vector<Variable> environment_layer(Api& api, const workspace::Workspace& ws);
workspace::WorkspaceMeta workspace_variables(Api& api, const workspace::Workspace& ws);
std::vector<Variable> workspace_layer(Api& api, const workspace::Workspace& ws);
std::vector<Variable> globals_layer(Api& api);

workspace::ResolveContext resolve_context(Api& api, const workspace::Workspace& ws);
// The secret values of the environment and workspace layers, masked wherever they are shown.
Redactions secret_redactions(Api& api, const workspace::Workspace& ws);

// Renders a request of the workspace for sending: folder chain of `path`, the workspace record
// with secrets, the layers, the file policy, and authentication. With `strict`, a name left in
// the URL is refused ("undefinedVariable").
std::expected<workspace::render::RenderedRequest, ApiError> resolve_request(
    Api& api, const workspace::Workspace& ws, const workspace::Request& request,
    const std::optional<std::string>& path, bool strict);

// A request rendered on its own: no layers, no workspace headers, auth or folders; files may lie
// anywhere, relative ones start at the workspace root.
std::expected<workspace::render::RenderedRequest, ApiError> render_standalone_request(
    const workspace::Workspace& ws, const workspace::Request& request);

// A text through the open workspace's layers; unchanged when none is open.
std::string render_text(Api& api, std::string_view text);

// The message for names left in a URL.
std::string undefined_in_url_message(const std::vector<std::string>& names);

}  // namespace tavrel::api::send
