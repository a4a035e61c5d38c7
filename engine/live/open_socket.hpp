#pragma once
// Opening a raw TCP, UDP, MQTT or Socket.IO session or a GraphQL subscription: the one door for
// socket-like requests. Returns the session's handle once the connection is usable, its task
// already running detached. A request whose body is a GraphQL subscription goes to the
// subscription open whatever its kind; MQTT and Socket.IO requests go to their own connects. Plain
// WebSocket requests are not opened here: their owners call `ws_connect`, whose handle differs.
#include <optional>
#include <stop_token>
#include <string>

#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "engine/graphql/subscription.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/limits.hpp"
#include "engine/live/session.hpp"
#include "engine/mqtt/connect.hpp"
#include "engine/socketio/connect.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::engine::live {

struct SocketOpenRequest {
    workspace::RequestKind kind{};
    std::string url;  // the address: "tcp://host:port", "tls://...", "udp://...", or "host:port"
    workspace::SocketOptions socket;
    bool graphql_subscription = false;  // the body is a GraphQL subscription
    std::stop_token stop;               // a stop ends the session at once
    TcpLimits tcp_limits;
    // Kind mqtt: the MQTT settings, with their templates already rendered by the caller.
    std::optional<mqtt::MqttConnectRequest> mqtt;
    // Kind socketio: the Socket.IO request (its URL, headers, path, auth, transport, auto-ack).
    std::optional<socketio::SocketIoConnectRequest> socketio;
    // With `graphql_subscription`: the rendered request, its subscription URL, connection params
    // and transport. Its stop token is replaced by the one above.
    std::optional<graphql::GraphqlOpenRequest> graphql;
};

// Kind invalidRequest with "This request is not a TCP, UDP, MQTT or Socket.IO connection" for a
// kind not served; the caller reports it as invalid input, every other failure as a network one.
// The workspace's cookie jar, when cookies are in use (may be null), goes with the Socket.IO
// handshake and with a GraphQL subscription whose request names no jar of its own.
core::Task<Result<SocketSession>> open_socket_connection(SocketOpenRequest request, http::ClientOptions options,
                                                         http::TlsConfigCache& tls_cache,
                                                         http::CookieJar* jar = nullptr);

inline constexpr std::string_view not_a_socket_request = "This request is not a TCP, UDP, MQTT or Socket.IO connection";

// The two kinds opened here.
core::Task<Result<SocketSession>> open_tcp_session(SocketOpenRequest request, http::ClientOptions options,
                                                   http::TlsConfigCache& tls_cache);
core::Task<Result<SocketSession>> open_udp_session(SocketOpenRequest request, http::ClientOptions options);

}  // namespace tavrel::engine::live
