#pragma once
// The one road from a saved request to its response, shared by "http.send", the collection runner
// and whatever else sends a workspace request (the scripts around it are the caller's): render
// through the caller's variable layers with the send road's auth step, refuse a name left in the
// URL, map the settings to client options, fetch the OAuth 2.0 token, send through the HTTP client
// with the caller's cookie jar, list the exchange in the request console, and mask the secrets of
// the request it shows. Failures come back as `ApiError`s; the road never throws for outside input.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/send/event_stream.hpp"
#include "api/send/cancel.hpp"
#include "api/send/console.hpp"
#include "api/session/context.hpp"
#include "api/session/redaction.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/sse_parser.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class CookieJar;
class TlsConfigCache;
}  // namespace tavrel::engine::http
namespace tavrel::workspace::auth {
class OAuthTokens;
}
namespace tavrel::api::send {

struct HeldMcpConnection;

// What stays the same for every send of one caller (one "http.send", or one run). The pointers
// must outlive the sends.
struct SendRoad {
    workspace::Workspace ws;  // its record with the secret values filled (SendScope::meta)
    workspace::Settings settings;
    bool allow_outside_files = false;
    engine::http::TlsConfigCache* tls = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    std::shared_ptr<engine::http::CookieJar> jar;  // none: no cookies kept
    // The OAuth 2.0 tokens (none: a request with OAuth 2.0 auth fails) and whether a browser
    // sign-in can give one: without it the authorization code and implicit grants are refused.
    workspace::auth::OAuthTokens* tokens = nullptr;
    bool browser_sign_in = true;
    Redactions redactions;  // the scope's; never null
    // Work done for an AI agent: every host is put to the context's hook before it is contacted.
    std::shared_ptr<const session::AgentContext> agent;
    std::optional<Console> console;  // where exchanges are listed; none: not listed
    // A run's overrides: the total time-out (0: none) and TLS verification switched off.
    std::optional<std::chrono::milliseconds> timeout;
    bool insecure = false;
    // Whether an MCP request may start the program it names (the trimmed command line and the
    // request's MCP options, variables filled): none when it may, else the refusal. Without a
    // gate no program is started.
    std::function<std::optional<ApiError>(std::string_view command, const workspace::McpOptions& options)> program_gate;
    // The MCP connection the caller holds open under the send's id: a request to the same server
    // goes over it (and starts no program); it stays open for its owner.
    std::shared_ptr<const HeldMcpConnection> mcp_connection;
};

struct SendCall {
    const workspace::Request* request = nullptr;  // outlives the send
    std::optional<std::string> path;              // below "requests/"; names the folder chain
    workspace::ResolveContext vars;               // the layers, in precedence order
    bool standalone = false;                      // as it stands: no layers, folders or workspace auth
    std::optional<CancelToken> token;             // a cancelled send ends as cancelled
    // Takes the place of the HTTP client's buffered exchange (a request run reads live
    // connections this way), given the rendered request too; none: `http_send`, or for an event
    // stream `read_event_stream`.
    std::function<core::Task<engine::http::Result<engine::http::HttpResponse>>(
        const workspace::render::RenderedRequest&, engine::http::EngineRequest, engine::http::ClientOptions)>
        exchange;
    // Where an event stream's events or a GraphQL subscription's results (one event named "next"
    // each) go (none: not kept), and why their reading stopped.
    std::shared_ptr<std::vector<engine::http::SseEvent>> events;
    std::shared_ptr<std::optional<StreamStop>> stream_stop;
    // The settings of the folders along `path` as the caller read them (a request run reads them
    // once for its scripts and this send); none: read when the request is rendered.
    std::shared_ptr<const std::vector<workspace::FolderMeta>> folders;
};

struct SentExchange {
    std::string url;  // as rendered; empty when it never got that far
    // The request as it went (or would have gone) out, authentication included.
    std::optional<engine::http::EngineRequest> request;
    std::vector<std::string> unresolved;
    // The road's redactions with the Base64 forms of this request's Basic credential pairs.
    Redactions redactions;
    std::expected<engine::http::HttpResponse, ApiError> outcome = std::unexpected(ApiError{});
    bool subscription = false;  // read as a GraphQL subscription, its results in `SendCall::events`
};

// A request whose operation is a GraphQL subscription, in one send: the subscription is opened
// (over a WebSocket or an event stream, as rendered) and its results read until its `stream`
// settings say stop (that many results, a result when the awaited event is "next", the time-out
// of at most 5 minutes, or the server ending it), then it is unsubscribed. Each result is added to
// `events` as an event named "next"; the body is the results as a JSON array (a result that is
// not JSON as its text). "No answer within {} ms" (kind timeout) when it did not open in time.
// `stopped`, when given, is set to why the reading ended once the subscription opened, and to
// the time limit when it did not open in time.
core::Task<engine::http::Result<engine::http::HttpResponse>> read_graphql_subscription(
    engine::http::EngineRequest request, workspace::render::GraphqlSubscription subscription,
    engine::http::TlsConfigCache& tls, engine::http::ClientOptions options, engine::http::CookieJar* jar,
    workspace::StreamUntil until, std::shared_ptr<std::vector<engine::http::SseEvent>> events,
    std::shared_ptr<std::optional<StreamStop>> stopped = nullptr);

// `call` and what it points to are read until the send completes.
core::Task<SentExchange> send_request(const SendRoad* road, const SendCall& call);

// The request of a call rendered as the road renders it (standalone: as it stands).
std::expected<workspace::render::RenderedRequest, ApiError> render_send_call(const SendRoad& road,
                                                                             const SendCall& call);

// "Request cancelled", network kind "cancelled".
ApiError cancelled_error();

// `redactions` and the Base64 form of every Basic credential pair of `headers` ("Authorization",
// "Proxy-Authorization") that holds a redacted value.
Redactions with_basic_pairs(const Redactions& redactions, const engine::http::Headers& headers);

}  // namespace tavrel::api::send
