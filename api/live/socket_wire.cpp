// The socket's part of the one live driver (TCP, UDP, MQTT, Socket.IO, a GraphQL subscription):
// what its open takes beyond the rendered request, its events and texts.
#include <fmt/format.h>

#include "api/live/driver.hpp"
#include "api/live/events.hpp"
#include "api/live/periodic.hpp"
#include "api/live/steps.hpp"
#include "api/send/response_body.hpp"
#include "api/send/road.hpp"
#include "core/text/trim.hpp"
#include "engine/live/open_socket.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::live {

namespace http = engine::http;
namespace el = engine::live;
using workspace::RequestKind;

namespace socket_wire_impl {

std::string render_with(const workspace::ResolveContext& ctx, std::string_view text) {
    workspace::Unresolved unresolved;
    return workspace::render_template(ctx, text, unresolved);
}

// An automatic Socket.IO acknowledgement is not something the user sent.
bool is_auto_ack(const el::SessionMessage& m) {
    constexpr std::string_view prefix = "acknowledgement of #";
    return m.detail && m.detail->size() >= 20 && m.detail->starts_with(prefix);
}

}  // namespace socket_wire_impl
using namespace socket_wire_impl;

RequestKind SocketWire::entry_kind(const workspace::Request& request) { return request.kind; }

LiveNotice SocketWire::notice(std::shared_ptr<EventSink> sink, std::string conn_id) {
    return [sink = std::move(sink), conn_id = std::move(conn_id)](std::string text, bool error) {
        emit_socket(*sink, conn_id, socket_notice(std::move(text), error));
    };
}

RequestKind SocketWire::token_kind(const workspace::Request& request,
                                   const workspace::render::RenderedRequest& rendered) {
    return rendered.graphql_subscription ? RequestKind::http : request.kind;
}

LiveOpen SocketWire::open_request(const workspace::Request& req, ResolvedLive& resolved,
                                  http::EngineRequest engine_request, std::stop_token stop) {
    auto& rendered = resolved.rendered;
    LiveOpen open;
    open.kind = req.kind;
    open.request = std::move(engine_request);
    open.stop = std::move(stop);
    open.socket = req.socket;
    open.socketio = req.socketio;
    open.socketio_call = rendered.socketio;
    open.graphql_subscription = rendered.graphql_subscription;
    if (req.kind == RequestKind::mqtt) {
        engine::mqtt::MqttConnectRequest m;
        m.client_id = render_with(resolved.vars, core::text::trim(req.mqtt.client_id));
        m.v5 = req.mqtt.version == workspace::MqttVersion::v5;
        m.clean = req.mqtt.clean_session;
        m.keep_alive_secs = req.mqtt.keep_alive_secs;
        for (const auto& s : req.mqtt.subscriptions)
            if (s.enabled && !core::text::trim(s.topic).empty())
                m.subscriptions.emplace_back(render_with(resolved.vars, core::text::trim(s.topic)), s.qos);
        open.mqtt = std::move(m);
    }
    return open;
}

core::Task<http::Result<el::SocketSession>> SocketWire::open(LiveOpen open, http::ClientOptions options,
                                                             http::TlsConfigCache& tls, http::CookieJar* jar) {
    return open_socket_session(std::move(open), std::move(options), tls, jar);
}

ApiError SocketWire::open_failure(const http::EngineError& e) {
    if (e.kind == http::ErrorKind::invalid_request && e.message == el::not_a_socket_request)
        return ApiError::invalid_input(e.message);
    return ApiError::network(e);
}

send::LiveConnectOutcome SocketWire::outcome(const Connection& c) { return send::ConnectOpened{c.protocol}; }

SocketWire::Result SocketWire::result(const Connection& c, std::vector<std::string> unresolved) {
    results::SocketConnectResult result;
    result.opened.protocol = c.protocol;
    result.opened.remote_addr = c.remote_addr;
    result.opened.local_addr = c.local_addr;
    if (c.tls) result.opened.tls = send::result_tls_facts(*c.tls);
    result.opened.timing = c.timing;
    result.unresolved = std::move(unresolved);
    return result;
}

bool SocketWire::on_event(PumpState& p, const Event& ev) {
    if (p.runner) forward_socket_message_to_scripts(*p.runner, ev);
    const auto* closed = std::get_if<el::SessionClosed>(&ev);
    if (closed) p.console.push("info", fmt::format("Connection closed: {}", closed->reason));
    if (const auto* m = std::get_if<el::SessionMessage>(&ev)) {
        if (!m->incoming && !is_auto_ack(*m)) p.status->note_sent();
    } else if (const auto* e = std::get_if<el::SessionError>(&ev)) {
        p.status->note_error(e->message);
    } else if (closed) {
        p.status->note_closed();
    }
    log_socket_event(*p.log, ev);
    emit_socket(*p.sink, p.conn_id, socket_event_record(ev));
    return closed != nullptr;
}

SocketWire::Outgoing SocketWire::script_message(std::optional<std::string> event, std::string text) {
    return workspace::emit_from_text(std::move(event), std::move(text));
}

std::expected<void, ApiError> SocketWire::queue(LiveRegistry& reg, const std::string& id,
                                                std::optional<std::uint64_t> generation, Outgoing message) {
    return reg.send(id, generation, std::move(message));
}

std::optional<ConnectPlan> SocketWire::connect_steps(const workspace::Request& request) {
    if (request.kind != RequestKind::socketio || request.socketio.on_connect.empty()) return std::nullopt;
    return ConnectPlan{request.socketio.messages, request.socketio.on_connect};
}

std::expected<SocketWire::Outgoing, std::string> SocketWire::saved_outgoing(const workspace::SavedMessage& m,
                                                                            const TextRenderer& renderer) {
    return saved_message_outgoing(RequestKind::socketio, m, renderer);
}

void SocketWire::start_periodic(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api,
                                std::string conn_id, std::uint64_t generation, workspace::SavedMessage message,
                                std::chrono::milliseconds every, CancelToken token) {
    start_periodic_socket_send(std::move(ex), std::move(api), std::move(conn_id), RequestKind::socketio, generation,
                               std::move(message), every, std::move(token));
}

}  // namespace tavrel::api::live
