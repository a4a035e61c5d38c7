// The Engine.IO side of the Socket.IO mock: the HTTP handler (path, CORS, query, handshake,
// long-polls and POSTs) and the WebSocket transport with the upgrade of a long-polling session.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <functional>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/answers.hpp"
#include "servers/http/wire.hpp"
#include "servers/mock/cors.hpp"
#include "servers/mock/mock_request.hpp"
#include "servers/socketio/sio_state.hpp"

namespace tavrel::servers::socketio {

namespace asio = boost::asio;
namespace eio = engine::socketio;
using namespace asio::experimental::awaitable_operators;

namespace {

http::ServerResponse engineio_error(std::uint16_t status, std::uint8_t code, std::string_view message) {
    return http::json_response(status, code, message);
}
http::ServerResponse transport_unknown() { return engineio_error(400, 0, "Transport unknown"); }
http::ServerResponse sid_unknown() { return engineio_error(400, 1, "Session ID unknown"); }
http::ServerResponse bad_method() { return engineio_error(400, 2, "Bad handshake method"); }
http::ServerResponse bad_request() { return engineio_error(400, 3, "Bad request"); }
// The session table is full.
http::ServerResponse too_many_sessions() { return engineio_error(503, 4, "Too many sessions"); }

std::string open_packet(const SioServer& server, const SioSession& session, bool over_websocket) {
    eio::EngineIoOpen open;
    open.sid = session.sid;
    if (!over_websocket) open.upgrades = {"websocket"};
    open.ping_interval_ms = static_cast<std::uint64_t>(server.ping.interval.count());
    open.ping_timeout_ms = static_cast<std::uint64_t>(server.ping.timeout.count());
    open.max_payload = limits::socketio_payload_bytes;
    return "0" + eio::engineio_open_packet(open);
}

std::string without_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// ---- long-polling

core::Task<http::ServiceResult> long_poll(SessionPtr session, http::RequestContext context) {
    if (session->polling.exchange(true)) {
        session->close("it polled twice at once");
        co_return bad_request();
    }
    std::vector<EnginePacket> taken;
    for (;;) {
        {
            std::lock_guard lock(session->queue_mutex);
            taken.assign(std::make_move_iterator(session->queue.begin()),
                         std::make_move_iterator(session->queue.end()));
            session->queue.clear();
        }
        if (!taken.empty()) {
            // The Engine.IO close goes alone in an answer of its own: socket.io clients drop the
            // packets that arrive in the same answer as the close.
            const auto close = std::find_if(taken.begin() + 1, taken.end(),
                                            [](const EnginePacket& p) { return p.is_text() && p.data == "1"; });
            if (close != taken.end()) {
                std::lock_guard lock(session->queue_mutex);
                session->queue.insert(session->queue.begin(), std::make_move_iterator(close),
                                      std::make_move_iterator(taken.end()));
                taken.erase(close, taken.end());
            }
            break;
        }
        if (session->cancel.cancelled()) {
            taken.push_back(EnginePacket::text("1"));
            break;
        }
        co_await (session->notify.wait() || session->cancel.wait() || context.cancel.wait());
        if (context.cancel.cancelled() && !session->cancel.cancelled()) {
            // The client went away while it waited: the next poll is not a second one at once.
            session->polling.store(false);
            co_return std::unexpected(http::DroppedWithoutAnswer{});
        }
    }
    session->polling.store(false);
    co_return http::text_response(eio::encode_polling_payload(taken));
}

core::Task<http::ServiceResult> post_packets(SessionPtr session, http::ServerRequest request) {
    auto body = co_await request.body->read_all(limits::socketio_payload_bytes, limits::request_body_wait);
    if (body.outcome != http::BodyRead::Outcome::complete) {
        session->close("it sent more than 1 MB at once");
        co_return engineio_error(413, 3, "Payload too large");
    }
    for (auto& packet : eio::split_polling_payload(core::text::lossy_utf8(body.bytes)))
        (void)session->inbound.send(std::move(packet));
    co_return http::text_response("ok");
}

// ---- WebSocket

void switch_to_websocket(const SessionPtr& session, const std::shared_ptr<WsOutbox>& outbox) {
    std::vector<EnginePacket> taken;
    {
        std::lock_guard ws_lock(session->ws_mutex);
        if (session->ws) session->ws->close();
        session->ws = outbox;
        std::lock_guard queue_lock(session->queue_mutex);
        taken.assign(std::make_move_iterator(session->queue.begin()), std::make_move_iterator(session->queue.end()));
        session->queue.clear();
    }
    session->notify.ring();
    for (auto& packet : taken)
        if (!(packet.is_text() && packet.data == "6")) (void)outbox->try_push(std::move(packet));
}

// Reads the client's messages into a channel so that the transport can wait on them together
// with its outgoing packets.
core::Task<void> read_websocket(std::shared_ptr<http::WebSocketConnection> ws,
                                core::runtime::Sender<http::WebSocketMessage> out) {
    for (;;) {
        auto message = co_await ws->read();
        const bool last = message.kind == http::WebSocketMessage::Kind::closed ||
                          message.kind == http::WebSocketMessage::Kind::failed;
        if (!out.send(std::move(message)) || last) co_return;
    }
}

bool is_text_message(const http::WebSocketMessage& m, std::string_view text) {
    return m.kind == http::WebSocketMessage::Kind::text && m.data == text;
}

// Carries one session over one WebSocket connection; with `session` set it first upgrades that
// long-polling session (the probe exchange), else it opens a session of its own.
core::Task<void> run_sio_websocket(std::shared_ptr<SioServer> server, std::string peer, SessionPtr session,
                                   std::unique_ptr<http::WebSocketConnection> connection) {
    std::shared_ptr<http::WebSocketConnection> ws(std::move(connection));
    auto outbox = std::make_shared<WsOutbox>();
    if (!session) {
        session = new_session(server, peer, outbox);
        if (!session) {
            co_await ws->close(1013, "too many sessions");
            co_return;
        }
        if (!co_await ws->write(false, open_packet(*server, *session, true))) {
            session->close("connection closed");
            ws->drop();
            co_return;
        }
    } else {
        auto probe = co_await ws->read();
        if (!is_text_message(probe, "2probe")) {
            ws->drop();
            co_return;
        }
        auto answered = co_await ws->write(false, "3probe");
        if (!answered) {
            ws->drop();
            co_return;
        }
        (void)session->send_packet(EnginePacket::text("6"));
        auto upgrade = co_await ws->read();
        if (!is_text_message(upgrade, "5")) {
            ws->drop();
            co_return;
        }
        switch_to_websocket(session, outbox);
    }
    auto incoming = core::runtime::make_channel<http::WebSocketMessage>();
    const auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, read_websocket(ws, std::move(incoming.sender)), asio::detached);
    auto& messages = incoming.receiver;
    bool done = false;
    while (!done && !session->cancel.cancelled()) {
        bool acted = false;
        for (const auto source : core::runtime::random_order(2)) {
            if (acted || done) break;
            if (source == 0) {
                std::optional<EnginePacket> packet;
                const auto poll = outbox->poll(packet);
                if (poll == WsOutbox::Poll::closed) {
                    session->close("connection closed");
                    done = true;
                } else if (poll == WsOutbox::Poll::value) {
                    acted = true;
                    if (!co_await ws->write(!packet->is_text(), std::move(packet->data))) {
                        session->close("connection closed");
                        done = true;
                    }
                }
            } else {
                std::optional<http::WebSocketMessage> message;
                const auto poll = messages.try_receive(message);
                if (poll == core::runtime::Receiver<http::WebSocketMessage>::Poll::closed) {
                    session->close("connection lost");
                    done = true;
                } else if (poll == core::runtime::Receiver<http::WebSocketMessage>::Poll::value) {
                    acted = true;
                    using Kind = http::WebSocketMessage::Kind;
                    if (message->kind == Kind::text)
                        (void)session->inbound.send(EnginePacket::text(std::move(message->data)));
                    else if (message->kind == Kind::binary)
                        (void)session->inbound.send(EnginePacket::binary(std::move(message->data)));
                    else {
                        session->close(message->kind == Kind::closed ? "closed by the client" : "connection lost");
                        done = true;
                    }
                }
            }
        }
        if (acted || done) continue;
        co_await (outbox->wait() || messages.wait_ready() || session->cancel.wait());
    }
    outbox->close();
    // What the session queued before it ended (the user's disconnect queues the DISCONNECT
    // packets and the Engine.IO close) still goes out before the connection is dropped.
    if (!done) {
        for (std::optional<EnginePacket> packet; outbox->poll(packet) == WsOutbox::Poll::value; packet.reset())
            if (!co_await ws->write(!packet->is_text(), std::move(packet->data))) break;
    }
    ws->drop();
}

core::Task<http::ServiceResult> upgrade_websocket(std::shared_ptr<SioServer> server, const http::ServerRequest& request,
                                                  const http::RequestContext& context, std::optional<std::string> sid) {
    const auto upgrade = request.header("upgrade");
    if (!context.upgradable || !upgrade || !core::text::iequals(*upgrade, "websocket") ||
        !request.header("sec-websocket-key"))
        co_return bad_request();
    SessionPtr session;
    if (sid) {
        session = server->session(*sid);
        if (!session) co_return sid_unknown();
    } else {
        std::lock_guard lock(server->sessions_mutex);
        if (server->sessions.size() >= server->max_sessions) co_return too_many_sessions();
    }
    http::ServerResponse answer;
    answer.status = 101;
    answer.websocket.message_limit = limits::socketio_payload_bytes;
    answer.websocket.any_connection_and_version = true;
    answer.upgrade = std::bind_front(run_sio_websocket, server, context.peer, session);
    co_return answer;
}

core::Task<http::ServiceResult> dispatch_sio_request(std::shared_ptr<SioServer> server, http::ServerRequest request,
                                                     http::RequestContext context) {
    const auto pairs = mock::parse_query_pairs(request.query());
    const auto first = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& [k, v] : pairs)
            if (k == name) return v;
        return std::nullopt;
    };
    const auto version = first("EIO");
    if (!version || *version != "4") co_return engineio_error(400, 5, "Unsupported protocol version");
    const auto sid = first("sid");
    const auto transport = first("transport");
    if (transport == "websocket") {
        if (request.method != "GET") co_return bad_method();
        co_return co_await upgrade_websocket(server, request, context, sid);
    }
    if (transport != "polling") co_return transport_unknown();
    if (!sid) {
        if (request.method != "GET") co_return bad_method();
        auto session = new_session(server, context.peer, nullptr);
        if (!session) co_return too_many_sessions();
        co_return http::text_response(open_packet(*server, *session, false));
    }
    auto session = server->session(*sid);
    if (!session) co_return sid_unknown();
    if (request.method == "GET") co_return co_await long_poll(std::move(session), std::move(context));
    if (request.method == "POST") co_return co_await post_packets(std::move(session), std::move(request));
    co_return bad_method();
}

core::Task<http::ServiceResult> handle_sio_request(std::shared_ptr<SioServer> server, http::ServerRequest request,
                                                   http::RequestContext context) {
    const auto def = server->definition->current();
    const auto& config = def->server.socketio;
    const bool cors = config.cors;
    const std::optional<std::string> origin =
        request.header("origin") ? std::optional<std::string>(std::string(*request.header("origin"))) : std::nullopt;
    if (request.method == "OPTIONS" && !cors) {
        http::ServerResponse answer;
        answer.status = 204;
        co_return answer;
    }
    const auto served = served_sio_path(config.path);
    http::ServiceResult result;
    if (without_trailing_slashes(request.path()) != without_trailing_slashes(served)) {
        result = http::text_response(fmt::format("This is a Socket.IO server: clients connect to {}/", served));
        result->status = 404;
    } else if (request.method == "OPTIONS") {
        http::ServerResponse answer;
        answer.status = 204;
        answer.headers = mock::cors_preflight_response(request.headers);
        result = std::move(answer);
    } else {
        result = co_await dispatch_sio_request(server, std::move(request), std::move(context));
    }
    if (result && cors && result->status != 101) mock::apply_cors_headers(result->headers, origin);
    co_return result;
}

}  // namespace

std::string served_sio_path(std::string_view configured) {
    auto path = core::text::trim(configured);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return "/" + std::string(path);
}

http::Service socketio_service(std::shared_ptr<SioServer> server) {
    return std::bind_front(handle_sio_request, std::move(server));
}

}  // namespace tavrel::servers::socketio
