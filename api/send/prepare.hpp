#pragma once
// The preparation every protocol's send or open shares once its request is rendered, so an HTTP
// send, a GraphQL query or subscription, an event stream, a WebSocket, Socket.IO or socket
// connection, a gRPC call and an MCP session reach their peer alike:
// - the client options of the request's settings over the application's, with the Digest or NTLM
//   responder of the rendered credentials and the host hook of agent work;
// - the workspace's cookie jar when the settings keep cookies;
// - the OAuth 2.0 token step: the token of the rendered OAuth 2.0 configuration goes in as the
//   request's "Authorization" header (a WebSocket, SSE and Socket.IO handshake header, gRPC
//   metadata "authorization", an MCP session header), unless the request sets that header itself;
//   the token exchanges are listed in the request console with origin "OAuth 2.0 token".
// Every caller that fetches a token for a rendered request goes through `add_oauth2_token`.
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>

#include "api/error.hpp"
#include "api/send/console.hpp"
#include "api/send/oauth2_token.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api
namespace tavrel::engine::http {
class CookieJar;
}

namespace tavrel::api::send {

struct SendRoad;

// Where the token of one send comes from. `scope` is the workspace's key (`workspace_key`), the
// same for every caller of the token store. Without `browser_sign_in` the authorization code and
// implicit grants are refused before any exchange (a run from the command line cannot sign in).
struct TokenStep {
    TokenRoad road;
    std::string scope;
    bool browser_sign_in = true;
    std::optional<Console> console;  // none: the token exchanges are not listed
};

// The step of a send road: its token store, TLS cache, blocking pool, jar, sign-in and console.
TokenStep token_step(const SendRoad& road);

// The step of an open asked for in the app: the application's token store, TLS cache and blocking
// pool, `jar` for the token exchanges, and the console under `console_label` (blank: unlabelled).
TokenStep app_token_step(session::Core& api, const workspace::Workspace& ws, engine::http::CookieJar* jar,
                         send::Redactions redactions, std::string_view console_label);

// Origin of the console entries of token exchanges.
inline constexpr std::string_view token_origin = "OAuth 2.0 token";

// The OAuth 2.0 step. When `rendered` carries an OAuth 2.0 configuration and no "Authorization"
// header of any letter case, the token (stored while valid, else refreshed or granted through
// `options`, which reach the token endpoint with the request's TLS, proxy and host hook) is
// appended as its "Authorization" header. `request_name` names the request in the refusal of an
// interactive grant. Errors: "auth" (no token store, a grant that needs a browser sign-in here,
// the endpoint's refusal) or the token request's network failure.
core::Task<std::optional<ApiError>> add_oauth2_token(TokenStep step, workspace::render::RenderedRequest* rendered,
                                                     std::string request_name, engine::http::ClientOptions options);

// Whether a request of `kind` can carry a token: those that open with an HTTP head. TCP, UDP, DNS
// and MQTT (which reads only a Basic Authorization header) have no place for one, so no token is
// fetched for them when they open a connection of their own.
bool carries_oauth2_token(workspace::RequestKind kind);

// What an open of a connection, an event stream or a call needs after rendering.
struct PreparedOpen {
    engine::http::ClientOptions options;
    std::shared_ptr<engine::http::CookieJar> jar;  // none: the settings keep no cookies
};

struct OpenStep {
    workspace::Settings settings;  // the application's, read once for the open
    workspace::RequestKind kind = workspace::RequestKind::http;
    workspace::RequestSettings request_settings;
    std::string request_name;
    std::shared_ptr<const engine::http::HostApproval> host_hook;  // agent work; none: every host
    Redactions redactions;                                        // of the console's token entries
};

// The client options, cookie jar and OAuth 2.0 token of an open in the app's open workspace `ws`;
// the token, when the kind carries one, is added to `rendered`. Errors: the client options' or
// the token step's.
core::Task<std::expected<PreparedOpen, ApiError>> prepare_open(std::shared_ptr<session::Core> api,
                                                               workspace::Workspace ws, OpenStep step,
                                                               workspace::render::RenderedRequest* rendered);

}  // namespace tavrel::api::send
