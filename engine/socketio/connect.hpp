#pragma once
// Opening a Socket.IO session: the Engine.IO transport (WebSocket, long-polling, or WebSocket
// first falling back to long-polling when the server refuses the upgrade), the namespace joined
// with a CONNECT carrying the auth value, then the session task started detached. Returns only
// once the namespace is joined; the notes of the connect are already queued as Info events.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/session.hpp"
#include "workspace/model/connection_options.hpp"

namespace tavrel::engine::socketio {

struct SocketIoConnectRequest {
    std::string url;              // "http(s)://", "ws(s)://" or no scheme; its path is the namespace
    core::http::Headers headers;  // Content-Type and Content-Length are never sent
    std::string path{workspace::kDefaultSocketIoPath};
    std::optional<Json> auth;  // the data of the CONNECT packet
    workspace::SocketIoTransport transport = workspace::SocketIoTransport::auto_;
    std::optional<std::vector<Json>> auto_ack_args;
    std::stop_token stop;  // a stop ends the session as dropping the command senders does
};

// The connect time-out is the options' total time-out, or 10 s without one; it bounds the wait
// for the open packet and, afresh, the wait for the namespace's answer. The jar may be null.
core::Task<http::Result<live::SocketSession>> socketio_connect(SocketIoConnectRequest request,
                                                               http::TlsConfigCache& tls_cache,
                                                               http::ClientOptions options, http::CookieJar* jar);

inline constexpr std::chrono::seconds default_connect_timeout{10};

}  // namespace tavrel::engine::socketio
