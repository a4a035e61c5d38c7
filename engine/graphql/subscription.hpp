#pragma once
// GraphQL subscriptions held open as live sessions. `open_graphql_subscription` speaks one of the
// two GraphQL-over-WebSocket subprotocols ("graphql-transport-ws", or the legacy "graphql-ws" of
// subscriptions-transport-ws) up to the running subscription, or posts the operation for a
// Server-Sent Events stream; either way it hands back a `SocketSession` whose task turns the
// server's results into session events. One session carries one operation, always with the id "1".
// Dropping every command sender unsubscribes; every session ends with exactly one Closed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"
#include "workspace/model/body.hpp"

namespace tavrel::engine::graphql {

using http::Result;

struct GraphqlOpenRequest {
    http::EngineRequest request;  // rendered for sending; the body is the operation as JSON text
    std::string connect_url;      // replaces the request's URL: the subscription URL, or the request's own
    // The payload of "connection_init"; none sends no payload (a JSON null is sent as null).
    std::optional<Json> connection_params;
    workspace::GraphqlTransport transport = workspace::GraphqlTransport::websocket;
    http::CookieJar* cookie_jar = nullptr;  // may be null
    // A stop while the subscription opens ends the connection at once; once it runs, a stop
    // unsubscribes as dropping the session's commands does.
    std::stop_token stop;
};

// Opens the subscription and returns once it runs: the WebSocket transports after the server's
// "connection_ack" and the start message; the SSE transport once an event stream answered.
core::Task<Result<live::SocketSession>> open_graphql_subscription(GraphqlOpenRequest request,
                                                                  http::TlsConfigCache& tls_cache,
                                                                  http::ClientOptions options);

// "code {}", the reason and the code's meaning, those present joined by " · "; "no reason given"
// when none is.
std::string describe_subscription_close(std::optional<std::uint16_t> code, std::string_view reason);

// {"type":"pong"} with a copy of the ping's "payload" when it had one.
Json build_graphql_pong(const Json& ping);

// A received text as a JSON object; kind protocol with at most 200 characters of it otherwise.
Result<Json> parse_graphql_message(std::string_view text);

// The "type" of a received message; empty when missing or not a string.
std::string message_type(const Json& message);

// Queues the value as one compact text frame; "WebSocket is closed" once the connection ended.
Result<void> send_json_text(const live::WsSession& commands, const Json& value);

// Queues the stop sequence ("complete", or "stop" then "connection_terminate" when legacy) and a
// close frame with the code 1000. Failures to queue are not reported.
void stop_graphql_subscription(bool legacy, const live::WsSession& commands);

// The session log's record of the sent operation (detail "subscribe").
live::SessionMessage operation_echo(const Json& operation);

// True unless the name is "content-type" in any case.
bool is_not_content_type(std::string_view header_name);

// The task of a running subscription over WebSocket, between the connection task and the owner.
core::Task<void> run_graphql_ws_subscription(live::WsConnection connection, live::CommandReceiver commands,
                                             live::EventSender events, bool legacy);

// The task of a running subscription over Server-Sent Events, reading the open response body.
core::Task<void> run_graphql_sse_subscription(std::unique_ptr<http::BodyStream> body, live::CommandReceiver commands,
                                              live::EventSender events);

// The Server-Sent Events road of the open.
core::Task<Result<live::SocketSession>> open_graphql_sse(GraphqlOpenRequest request, http::TlsConfigCache& tls_cache,
                                                         http::ClientOptions options);

// JSON without spaces, keys in their order; bad UTF-8 in strings becomes U+FFFD.
std::string compact_json(const Json& value);

// A session about to start: its handle with the protocol label, head, facts and timing filled,
// the task's ends of both channels, and the echo of the operation already queued as first event.
struct SessionStart {
    live::SocketSession session;
    live::CommandReceiver commands;
    live::EventSender events;
};
SessionStart start_session(std::string protocol, const http::ResponseHead& head, const http::Timing& timing,
                           const Json& operation, std::stop_token stop);

// The first `n` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n);

// Completes at `at` (or when cancelled).
core::Task<void> sleep_until(std::chrono::steady_clock::time_point at);

// What the session answers to any command it is given: a subscription takes none.
inline constexpr std::string_view only_receives = "A subscription only receives";

}  // namespace tavrel::engine::graphql
