#include "api/live/opener.hpp"

#include "core/http/header.hpp"
#include "core/text/trim.hpp"
#include "engine/live/open_socket.hpp"

namespace tavrel::api::live {

namespace http = engine::http;
namespace el = engine::live;
using workspace::RequestKind;

namespace opener_impl {

bool has_header(const core::http::Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (http::iequals(h.name, name)) return true;
    return false;
}

// "Sec-WebSocket-Protocol" with the non-blank subprotocols, unless a header offers them already.
void offer_subprotocols(core::http::Headers& headers, const std::vector<std::string>& protocols) {
    if (protocols.empty() || has_header(headers, "Sec-WebSocket-Protocol")) return;
    std::string joined;
    for (const auto& p : protocols) {
        const auto trimmed = core::text::trim(p);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += trimmed;
    }
    if (!joined.empty()) headers.push_back({"Sec-WebSocket-Protocol", joined});
}

}  // namespace opener_impl
using namespace opener_impl;

core::Task<http::Result<el::WsConnection>> open_ws_connection(LiveOpen open, http::ClientOptions options,
                                                              http::TlsConfigCache& tls, http::CookieJar* jar) {
    el::WsConnectRequest request;
    request.url = std::move(open.request.url);
    request.headers = std::move(open.request.headers);
    offer_subprotocols(request.headers, open.subprotocols);
    request.stop = open.stop;
    auto connecting = el::ws_connect(std::move(request), tls, std::move(options), jar);
    co_return co_await std::move(connecting);
}

core::Task<http::Result<el::SocketSession>> open_socket_session(LiveOpen open, http::ClientOptions options,
                                                                http::TlsConfigCache& tls, http::CookieJar* jar) {
    el::SocketOpenRequest request;
    request.kind = open.kind;
    request.url = open.request.url;
    request.socket = std::move(open.socket);
    request.stop = open.stop;
    if (open.graphql_subscription) {
        request.graphql_subscription = true;
        engine::graphql::GraphqlOpenRequest g;
        g.connect_url = std::move(open.graphql_subscription->url);
        g.connection_params = std::move(open.graphql_subscription->connection_params);
        g.transport = open.graphql_subscription->transport;
        g.cookie_jar = jar;
        g.request = std::move(open.request);
        request.graphql = std::move(g);
    } else if (open.kind == RequestKind::mqtt) {
        auto m = open.mqtt.value_or(engine::mqtt::MqttConnectRequest{});
        m.url = request.url;
        m.headers = open.request.headers;
        request.mqtt = std::move(m);
    } else if (open.kind == RequestKind::socketio) {
        engine::socketio::SocketIoConnectRequest s;
        s.url = request.url;
        s.headers = std::move(open.request.headers);
        s.path = std::move(open.socketio.path);
        s.transport = open.socketio.transport;
        if (open.socketio_call) {
            s.auth = std::move(open.socketio_call->auth);
            s.auto_ack_args = std::move(open.socketio_call->ack_args);
        }
        s.stop = open.stop;
        request.socketio = std::move(s);
    }
    // The door hands the jar to the Socket.IO handshake and the GraphQL subscription.
    auto opening = el::open_socket_connection(std::move(request), std::move(options), tls, jar);
    co_return co_await std::move(opening);
}

}  // namespace tavrel::api::live
