// The WebSocket's part of the one live driver: its handshake, its events and texts.
#include <fmt/format.h>

#include "api/live/driver.hpp"
#include "api/live/events.hpp"
#include "api/live/periodic.hpp"
#include "api/live/steps.hpp"
#include "api/send/response_body.hpp"
#include "api/send/road.hpp"

namespace tavrel::api::live {

namespace http = engine::http;
namespace el = engine::live;

namespace ws_wire_impl {

std::string closed_line(const el::WsClosed& c) {
    return fmt::format("WebSocket: {}{}{}", c.by_client ? "Closed" : "Closed by the server",
                       c.code ? fmt::format(" ({})", *c.code) : std::string(),
                       c.reason.empty() ? std::string() : fmt::format(": {}", c.reason));
}

}  // namespace ws_wire_impl
using namespace ws_wire_impl;

workspace::RequestKind WsWire::entry_kind(const workspace::Request&) { return workspace::RequestKind::websocket; }

LiveNotice WsWire::notice(std::shared_ptr<EventSink> sink, std::string conn_id) {
    return [sink = std::move(sink), conn_id = std::move(conn_id)](std::string text, bool error) {
        emit_ws(*sink, conn_id, ws_notice(std::move(text), error));
    };
}

workspace::RequestKind WsWire::token_kind(const workspace::Request& request,
                                          const workspace::render::RenderedRequest&) {
    return request.kind;
}

LiveOpen WsWire::open_request(const workspace::Request& request, ResolvedLive&, http::EngineRequest engine_request,
                              std::stop_token stop) {
    LiveOpen open;
    open.kind = request.kind;
    open.request = std::move(engine_request);
    open.stop = std::move(stop);
    open.subprotocols = request.websocket.subprotocols;
    return open;
}

core::Task<http::Result<el::WsConnection>> WsWire::open(LiveOpen open, http::ClientOptions options,
                                                        http::TlsConfigCache& tls, http::CookieJar* jar) {
    return open_ws_connection(std::move(open), std::move(options), tls, jar);
}

ApiError WsWire::open_failure(const http::EngineError& error) { return ApiError::network(error); }

send::LiveConnectOutcome WsWire::outcome(const Connection& c) { return send::ConnectExchange{c.head}; }

WsWire::Result WsWire::result(const Connection& c, std::vector<std::string> unresolved) {
    return results::HandshakeResult{send::result_head(c.head), c.timing, std::move(unresolved)};
}

bool WsWire::on_event(PumpState& p, const Event& ev) {
    if (p.runner) forward_ws_message_to_scripts(*p.runner, ev);
    const auto* closed = std::get_if<el::WsClosed>(&ev);
    if (closed) {
        p.console.push("info", closed_line(*closed));
        p.status->note_closed();
    } else if (const auto* m = std::get_if<http::WsMessage>(&ev)) {
        if (!m->incoming && m->kind == http::WsMessageKind::binary) p.status->note_sent();
    }
    log_ws_event(*p.log, ev);
    emit_ws(*p.sink, p.conn_id, ws_event_record(ev));
    return closed != nullptr;
}

WsWire::Outgoing WsWire::script_message(std::optional<std::string>, std::string text) {
    return workspace::WsOutgoing{workspace::WsText{std::move(text)}};
}

std::expected<void, ApiError> WsWire::queue(LiveRegistry& reg, const std::string& id,
                                            std::optional<std::uint64_t> generation, Outgoing message) {
    return reg.send_ws(id, generation, std::move(message));
}

std::optional<ConnectPlan> WsWire::connect_steps(const workspace::Request& request) {
    if (request.websocket.on_connect.empty()) return std::nullopt;
    return ConnectPlan{request.websocket.messages, request.websocket.on_connect};
}

std::expected<WsWire::Outgoing, std::string> WsWire::saved_outgoing(const workspace::SavedMessage& m,
                                                                    const TextRenderer& renderer) {
    return saved_message_ws_outgoing(m, renderer);
}

void WsWire::start_periodic(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api, std::string conn_id,
                            std::uint64_t generation, workspace::SavedMessage message, std::chrono::milliseconds every,
                            CancelToken token) {
    start_periodic_ws_send(std::move(ex), std::move(api), std::move(conn_id), generation, std::move(message), every,
                           std::move(token));
}

}  // namespace tavrel::api::live
