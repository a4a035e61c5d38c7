#pragma once
// The one opener of live connections: a connection the front end or an agent holds open and a
// WebSocket or Socket.IO request sent as one step of a request run reach the engine here, so the
// same request opens the same way on every road. The caller has rendered the request and
// prepared its client options (authentication, proxy, TLS, the cookie jar); the opener builds the
// engine's connect request from what the saved request adds and opens it. A WebSocket offers the
// request's subprotocols when no header of the request names one; a socket request (TCP, UDP,
// MQTT, Socket.IO, a GraphQL subscription) goes through the engine's socket door.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"
#include "engine/mqtt/connect.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"

namespace tavrel::api::live {

struct LiveOpen {
    workspace::RequestKind kind = workspace::RequestKind::websocket;
    engine::http::EngineRequest request;  // rendered: URL and headers (and a subscription's body)
    std::stop_token stop;                 // a stop ends the connection at once
    // WebSocket: the subprotocols to offer, the preferred first (blank ones are left out).
    std::vector<std::string> subprotocols;
    workspace::SocketOptions socket;                               // TCP and UDP
    workspace::SocketIoOptions socketio;                           // Socket.IO: its path and transport
    std::optional<workspace::render::SocketIoCall> socketio_call;  // the rendered auth and ack arguments
    std::optional<engine::mqtt::MqttConnectRequest> mqtt;          // MQTT, rendered by the caller
    // A request whose GraphQL operation subscribes: where it connects (the socket door opens it
    // whatever the request's kind).
    std::optional<workspace::render::GraphqlSubscription> graphql_subscription;
};

// Fails as `engine::live::ws_connect` does.
core::Task<engine::http::Result<engine::live::WsConnection>> open_ws_connection(LiveOpen open,
                                                                                engine::http::ClientOptions options,
                                                                                engine::http::TlsConfigCache& tls,
                                                                                engine::http::CookieJar* jar);

// Fails as `engine::live::open_socket_connection` does (a kind it does not serve: invalidRequest
// with `engine::live::not_a_socket_request`).
core::Task<engine::http::Result<engine::live::SocketSession>> open_socket_session(LiveOpen open,
                                                                                  engine::http::ClientOptions options,
                                                                                  engine::http::TlsConfigCache& tls,
                                                                                  engine::http::CookieJar* jar);

}  // namespace tavrel::api::live
