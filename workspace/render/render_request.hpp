#pragma once
// `render_request`: a saved request made ready for its sender. Every text goes through the
// request's variable scopes; `:name` path segments take the request's path parameters; headers
// merge from the workspace, each folder and the request, a later layer replacing every earlier
// header of the same name; the body is built (HTTP only) and its default Content-Type added; the
// live-protocol fields are parsed; "inherit" authentication is resolved through the folders and
// the workspace. The auth step that turns the effective auth into headers, a URL change or a
// signature is handed in by the caller, so rendering does not depend on the signing schemes.
//
// Rendering never lets a variable reach the wire as framing: a method, URL, header name or
// header value that holds CR or LF once rendered (and authenticated) is refused, naming the
// header. Rendering keeps no state and may run on any thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/render/text_renderer.hpp"
#include "workspace/store/error.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::workspace::render {

// What the auth step leaves for the very end of rendering: a signing scheme that needs the final
// method, URL, headers and body. It changes the request only when it succeeds. Empty when there
// is nothing to sign.
using SigningStep = std::function<WsResult<void>(RenderedRequest& request)>;

// The authentication stage. It runs once the method, the URL (path parameters substituted), the
// merged headers (with the default Content-Type and the WebSocket subprotocols) and the body are
// built, with `request.auth` holding the effective authentication. It renders the auth fields
// through `render`, so their unresolved names join the request's. It may append headers, change
// the URL and set `oauth2` and `challenge`, and it returns the signing step, if any, which runs
// after the live-protocol fields. Its error ends the rendering unchanged. An empty `AuthStep`
// applies nothing: the effective auth stays on the request for a later stage.
using AuthStep = std::function<WsResult<SigningStep>(RenderedRequest& request, const TextRenderer& render)>;

WsResult<RenderedRequest> render_request(const Request& request, const RenderInputs& inputs,
                                         const ResolveContext& context, const AuthStep& auth_step = {});

// The effective auth: the request's own unless it inherits; then the nearest folder (from the
// request's own folder up) that does not inherit; then the workspace's. Inheriting all the way
// gives `NoAuth`.
Auth resolve_auth(const Auth& request_auth, const std::vector<FolderMeta>& folders, const WorkspaceMeta& workspace);

// Replaces each path segment ":name" of `url` (only when the URL holds "/:") by the rendered
// value of the first enabled path parameter of that name, percent-encoded so that it stays one
// segment; a segment without a non-empty value stays and is appended to `missing`.
std::string substitute_path_params(std::string_view url, const std::vector<KeyValue>& params,
                                   const TextRenderer& render, std::vector<std::string>& missing);

// One header layer: enabled rows with a non-blank key, the key rendered and trimmed after, the
// value rendered as it stands.
Headers render_header_rows(const std::vector<KeyValue>& rows, const TextRenderer& render);

// Removes from `merged` every header named like any header of `layer` (ASCII case-insensitive),
// then appends the whole layer in order.
void merge_header_layer(Headers& merged, Headers layer);

// Each text rendered and trimmed after; blank results left out.
std::vector<std::string> render_text_list(const std::vector<std::string>& texts, const TextRenderer& render);

bool has_header(const Headers& headers, std::string_view name);

}  // namespace tavrel::workspace::render
