// Sessions of the Socket.IO mock: sending to a client, the session task with its pings, what the
// client's Engine.IO and Socket.IO packets do, and the end of a session.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <random>

#include "core/text/trim.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/socketio/sio_state.hpp"

namespace tavrel::servers::socketio {

namespace asio = boost::asio;
namespace eio = engine::socketio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto drain_check = std::chrono::milliseconds(20);
constexpr auto drain_wait = std::chrono::seconds(5);

}  // namespace

std::string new_sio_session_id() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bytes[20];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The generator failed: the ids must still not be guessable, so take the OS's source.
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    std::string out;
    for (auto b : bytes) out += alphabet[b & 63];
    return out;
}

std::string namespace_prefix(const std::string& nsp) { return nsp == "/" ? std::string() : nsp + " "; }

// ---- WsOutbox

WsOutbox::Push WsOutbox::try_push(EnginePacket packet) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return Push::closed;
        if (queue_.size() >= limits::socketio_waiting_packets) return Push::full;
        queue_.push_back(std::move(packet));
    }
    bell_.ring();
    return Push::queued;
}

void WsOutbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bell_.ring();
}

WsOutbox::Poll WsOutbox::poll(std::optional<EnginePacket>& out) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
        out.emplace(std::move(queue_.front()));
        queue_.pop_front();
        return Poll::value;
    }
    return closed_ ? Poll::closed : Poll::empty;
}

// ---- SioSession

std::string SioSession::refusal() const {
    return fmt::format("Not sent: client #{} is not reading ({} packets are still waiting)", conn_id,
                       limits::socketio_waiting_packets);
}

std::expected<void, std::string> SioSession::push_locked(EnginePacket packet) {
    if (ws) {
        if (ws->try_push(std::move(packet)) == WsOutbox::Push::queued) return {};
        return std::unexpected(refusal());
    }
    {
        std::lock_guard queue_lock(queue_mutex);
        if (queue.size() >= limits::socketio_waiting_packets) return std::unexpected(refusal());
        queue.push_back(std::move(packet));
    }
    notify.ring();
    return {};
}

std::expected<void, std::string> SioSession::send_packet(EnginePacket packet) {
    std::lock_guard ws_lock(ws_mutex);
    return push_locked(std::move(packet));
}

std::expected<void, std::string> SioSession::emit(SocketIoPacket packet) {
    auto frames = eio::sio_encode_packet(std::move(packet));
    std::lock_guard ws_lock(ws_mutex);
    for (auto& frame : frames) {
        auto sent = push_locked(std::move(frame));
        if (!sent) return sent;
    }
    return {};
}

void SioSession::close(std::string reason) {
    {
        std::lock_guard lock(reason_mutex);
        if (!close_reason) close_reason = std::move(reason);
    }
    cancel.cancel();
}

bool SioSession::joined(const std::string& nsp) {
    std::lock_guard lock(namespaces_mutex);
    return namespaces.contains(nsp);
}

std::vector<std::string> SioSession::joined_namespaces() {
    std::lock_guard lock(namespaces_mutex);
    return {namespaces.begin(), namespaces.end()};
}

void SioSession::disconnect_by_user() {
    for (const auto& nsp : joined_namespaces()) (void)emit(SocketIoPacket::make(SocketIoPacketType::disconnect, nsp));
    (void)send_packet(EnginePacket::text("1"));
    close("closed by you");
}

// ---- SioServer

SioServer::SioServer(asio::any_io_executor ex, std::shared_ptr<DefinitionChannel> def, ServerEvents ev, StopToken st,
                     SioPingWindow window)
    : executor(std::move(ex)),
      definition(std::move(def)),
      events(std::move(ev)),
      stop(std::move(st)),
      max_sessions(limits::socketio_sessions),
      ping(window) {}

SessionPtr SioServer::session(std::string_view sid) {
    std::lock_guard lock(sessions_mutex);
    auto it = sessions.find(std::string(sid));
    return it == sessions.end() ? nullptr : it->second;
}

std::vector<SessionPtr> SioServer::select_sessions(const std::string& nsp) {
    std::vector<SessionPtr> out;
    std::lock_guard lock(sessions_mutex);
    for (const auto& [sid, s] : sessions)
        if (!s->cancel.cancelled() && s->joined(nsp)) out.push_back(s);
    return out;
}

SessionPtr SioServer::session_for_connection(std::uint64_t conn) {
    std::lock_guard lock(sessions_mutex);
    for (const auto& [sid, s] : sessions)
        if (s->conn_id == conn && !s->cancel.cancelled()) return s;
    return nullptr;
}

std::expected<void, std::string> SioServer::emit_to_session(SioSession& session, const std::string& nsp,
                                                            std::string_view event, std::vector<Json> args) {
    const auto payload = eio::compact_json(Json(args));
    auto sent = session.emit(eio::sio_encode_event(nsp, event, std::move(args), std::nullopt));
    if (!sent) return sent;
    events.data(session.conn_id, session.peer, TrafficDirection::out, payload,
                namespace_prefix(nsp) + std::string(event));
    return {};
}

void SioServer::send_ack(SioSession& session, const std::string& nsp, std::uint64_t id, std::vector<Json> args) {
    Json data(std::move(args));
    const auto payload = eio::compact_json(data);
    auto packet = SocketIoPacket::make(SocketIoPacketType::ack, nsp, std::move(data));
    packet.ack_id = id;
    auto sent = session.emit(std::move(packet));
    if (!sent) {
        events.error(session.conn_id, session.peer, sent.error());
        return;
    }
    events.data(session.conn_id, session.peer, TrafficDirection::out, payload,
                fmt::format("{}acknowledgement #{}", namespace_prefix(nsp), id));
}

std::shared_ptr<const std::vector<formats::match::SocketIoRuleMatcher>> SioServer::rule_matchers(
    const DefinitionShare& def) {
    std::lock_guard lock(matchers_mutex);
    if (matchers_for != def || !matchers) {
        matchers = std::make_shared<const std::vector<formats::match::SocketIoRuleMatcher>>(
            formats::match::compile_socketio_rule_matchers(def->server.socketio.rules));
        matchers_for = def;
    }
    return matchers;
}

// ---- handling packets

namespace {

void greet(const std::shared_ptr<SioServer>& server, const SessionPtr& session, const std::string& nsp,
           const DefinitionShare& def) {
    const auto event = core::text::trim(def->server.socketio.greeting_event);
    if (event.empty()) return;
    auto args = render_socketio_args(def->server.socketio.greeting_args, nullptr, def->variables);
    if (!args) {
        server->events.error(session->conn_id, session->peer, fmt::format("Greeting: {}", args.error()));
        return;
    }
    auto sent = server->emit_to_session(*session, nsp, event, std::move(*args));
    if (!sent) server->events.error(session->conn_id, session->peer, fmt::format("Greeting: {}", sent.error()));
}

}  // namespace

void handle_sio_packet(const std::shared_ptr<SioServer>& server, const SessionPtr& session, SocketIoPacket packet) {
    auto& events = server->events;
    const auto& nsp = packet.namespace_;
    const auto data_text = [&] { return packet.data ? eio::compact_json(*packet.data) : std::string(); };
    switch (packet.packet_type) {
        case SocketIoPacketType::connect: {
            {
                std::lock_guard lock(session->namespaces_mutex);
                session->namespaces.insert(nsp);
            }
            events.data(session->conn_id, session->peer, TrafficDirection::in, data_text(),
                        fmt::format("joined {}", nsp));
            (void)session->emit(
                SocketIoPacket::make(SocketIoPacketType::connect, nsp, Json{{"sid", new_sio_session_id()}}));
            greet(server, session, nsp, server->definition->current());
            return;
        }
        case SocketIoPacketType::disconnect: {
            {
                std::lock_guard lock(session->namespaces_mutex);
                session->namespaces.erase(nsp);
            }
            events.data(session->conn_id, session->peer, TrafficDirection::in, "", fmt::format("left {}", nsp));
            return;
        }
        case SocketIoPacketType::ack:
        case SocketIoPacketType::binary_ack:
            events.data(session->conn_id, session->peer, TrafficDirection::in, data_text(),
                        fmt::format("{}acknowledgement #{}", namespace_prefix(nsp), packet.ack_id.value_or(0)));
            return;
        case SocketIoPacketType::connect_error: return;
        case SocketIoPacketType::event:
        case SocketIoPacketType::binary_event: break;
    }
    if (!packet.data || !packet.data->is_array() || packet.data->empty() || !(*packet.data)[0].is_string()) return;
    SioEvent event;
    event.name = (*packet.data)[0].get<std::string>();
    for (std::size_t i = 1; i < packet.data->size(); ++i) event.args.push_back(std::move((*packet.data)[i]));
    const auto note = packet.ack_id ? fmt::format(" (asks for acknowledgement #{})", *packet.ack_id) : std::string();
    events.data(session->conn_id, session->peer, TrafficDirection::in, eio::compact_json(Json(event.args)),
                fmt::format("{}{}{}", namespace_prefix(nsp), event.name, note));
    const auto def = server->definition->current();
    switch (def->server.socketio.mode) {
        case workspace::ReplyMode::manual:
        case workspace::ReplyMode::discard: return;
        case workspace::ReplyMode::echo: {
            if (packet.ack_id) server->send_ack(*session, nsp, *packet.ack_id, event.args);
            auto sent = server->emit_to_session(*session, nsp, event.name, std::move(event.args));
            if (!sent) events.error(session->conn_id, session->peer, sent.error());
            return;
        }
        case workspace::ReplyMode::rules:
            answer_by_rules(server, session, nsp, std::move(event), packet.ack_id, def);
            return;
    }
}

// ---- the session task

namespace {

// What the session task keeps between packets: the binary packet being assembled.
struct Assembly {
    std::optional<SocketIoPacket> packet;
    std::vector<std::string> attachments;
    std::uint64_t bytes = 0;
};

// An event or binary event whose data does not start with its name: the codec refuses it as
// malformed (the only shape check of those two types), and the server leaves it unanswered and
// unlogged, like any event it has no name for.
bool is_event_without_name(std::string_view packet, std::string_view error) {
    return !packet.empty() && (packet[0] == '2' || packet[0] == '5') && error.starts_with("a malformed packet: ");
}

// The attachment count of a binary event the codec refused only for its shape (so its count
// is well formed); 0 for any other packet.
std::uint64_t nameless_attachment_count(std::string_view packet) {
    if (packet.empty() || packet[0] != '5') return 0;
    auto digits = packet.substr(1, packet.find('-') - 1);
    if (digits.size() > 1 && digits[0] == '+') digits.remove_prefix(1);
    std::uint64_t count = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), count);
    return count;
}

void take_engine_packet(const std::shared_ptr<SioServer>& server, const SessionPtr& session, EnginePacket packet,
                        Assembly& assembly, std::optional<Clock::time_point>& pong_deadline) {
    if (!packet.is_text()) {
        if (!assembly.packet) return;
        assembly.bytes += packet.data.size();
        assembly.attachments.push_back(std::move(packet.data));
        if (assembly.bytes > limits::socketio_attachment_bytes) {
            assembly = Assembly{};
            session->close("the client sent too many attachment bytes for one event");
            return;
        }
        if (assembly.attachments.size() < assembly.packet->attachment_count) return;
        auto complete = std::move(*assembly.packet);
        if (complete.data) SocketIoPacket::attachments(*complete.data, assembly.attachments);
        assembly = Assembly{};
        handle_sio_packet(server, session, std::move(complete));
        return;
    }
    const std::string_view text = packet.data;
    if (text.empty()) return;
    switch (text[0]) {
        case '1': session->close("closed by the client"); return;
        case '2': (void)session->send_packet(EnginePacket::text("3" + std::string(text.substr(1)))); return;
        case '3': pong_deadline.reset(); return;
        case '4': {
            auto decoded = eio::sio_decode_packet(text.substr(1));
            if (!decoded) {
                if (is_event_without_name(text.substr(1), decoded.error())) {
                    // A binary one that announces attachments still replaces the packet being
                    // assembled: its attachments join it (and count against the byte bound), and
                    // once complete it is left unanswered like any event without a name.
                    if (const auto count = nameless_attachment_count(text.substr(1)); count > 0) {
                        assembly = Assembly{};
                        assembly.packet = SocketIoPacket{};
                        assembly.packet->packet_type = SocketIoPacketType::binary_event;
                        assembly.packet->attachment_count = count;
                    }
                    return;
                }
                server->events.error(session->conn_id, session->peer,
                                     fmt::format("The client sent {}", decoded.error()));
                return;
            }
            const auto type = decoded->packet_type;
            if ((type == SocketIoPacketType::binary_event || type == SocketIoPacketType::binary_ack) &&
                decoded->attachment_count > 0) {
                assembly = Assembly{};
                assembly.packet = std::move(*decoded);
                return;
            }
            handle_sio_packet(server, session, std::move(*decoded));
            return;
        }
        default: return;
    }
}

core::Task<void> run_sio_session(std::shared_ptr<SioServer> server, SessionPtr session,
                                 std::shared_ptr<core::runtime::Receiver<EnginePacket>> inbound, TaskCount::Held) {
    const auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    const auto ping_interval = server->ping.interval;
    const auto ping_timeout = server->ping.timeout;
    auto next_ping = Clock::now() + ping_interval;
    std::optional<Clock::time_point> pong_deadline;
    Assembly assembly;
    while (!session->cancel.cancelled()) {
        bool acted = false;
        for (const auto source : core::runtime::random_order(3)) {
            if (acted || session->cancel.cancelled()) break;
            const auto now = Clock::now();
            if (source == 0) {
                std::optional<EnginePacket> packet;
                const auto poll = inbound->try_receive(packet);
                if (poll == core::runtime::Receiver<EnginePacket>::Poll::closed) {
                    session->close("connection closed");
                    acted = true;
                } else if (poll == core::runtime::Receiver<EnginePacket>::Poll::value) {
                    take_engine_packet(server, session, std::move(*packet), assembly, pong_deadline);
                    acted = true;
                }
            } else if (source == 1 && now >= next_ping) {
                (void)session->send_packet(EnginePacket::text("2"));
                pong_deadline = now + ping_timeout;
                next_ping = next_ping_tick(next_ping, now, ping_interval);
                acted = true;
            } else if (source == 2 && pong_deadline && now >= *pong_deadline) {
                session->close("no answer to the server's ping");
                acted = true;
            }
        }
        if (acted || session->cancel.cancelled()) continue;
        timer.expires_at(pong_deadline ? std::min(*pong_deadline, next_ping) : next_ping);
        co_await (inbound->wait_ready() || timer.async_wait(use_tuple) || session->cancel.wait());
    }
    std::string reason;
    {
        std::lock_guard lock(session->reason_mutex);
        reason = session->close_reason.value_or("server stopped");
    }
    session->notify.ring();
    server->events.connection_closed(session->conn_id, session->peer, reason);
    bool carried_by_websocket = false;
    {
        std::lock_guard lock(session->ws_mutex);
        carried_by_websocket = session->ws != nullptr;
    }
    if (!carried_by_websocket && !server->stop.cancelled()) {
        const auto give_up = Clock::now() + drain_wait;
        while (Clock::now() < give_up && !server->stop.cancelled()) {
            {
                std::lock_guard lock(session->queue_mutex);
                if (session->queue.empty()) break;
            }
            timer.expires_after(drain_check);
            co_await (timer.async_wait(use_tuple) || server->stop.wait());
        }
    }
    std::lock_guard lock(server->sessions_mutex);
    auto it = server->sessions.find(session->sid);
    if (it != server->sessions.end() && it->second == session) server->sessions.erase(it);
}

}  // namespace

SessionPtr new_session(const std::shared_ptr<SioServer>& server, const std::string& peer,
                       std::shared_ptr<WsOutbox> ws) {
    auto session = std::make_shared<SioSession>();
    session->sid = new_sio_session_id();
    session->peer = peer;
    auto channel = core::runtime::make_channel<EnginePacket>();
    session->inbound = std::move(channel.sender);
    session->cancel = server->stop.child();
    session->ws = std::move(ws);
    {
        std::lock_guard lock(server->sessions_mutex);
        if (server->sessions.size() >= server->max_sessions) return nullptr;
        session->conn_id = server->events.next_connection_id();
        server->sessions[session->sid] = session;
    }
    server->events.connection_opened(session->conn_id, peer);
    auto inbound = std::make_shared<core::runtime::Receiver<EnginePacket>>(std::move(channel.receiver));
    asio::co_spawn(asio::make_strand(server->executor),
                   run_sio_session(server, session, std::move(inbound), server->tasks.hold()), asio::detached);
    return session;
}

TaskCount::Held TaskCount::hold() {
    running_->fetch_add(1);
    auto count = running_;  // shared: the last task may end after its server
    return Held(nullptr, [count](void*) { count->fetch_sub(1); });
}

core::Task<void> TaskCount::none_running() {
    // Polled: the tasks end within moments of the server's stop, and a poll needs nothing that a
    // task would have to reach while it ends.
    const auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pause(ex);
    for (;;) {
        if (running_->load() == 0) break;
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(use_tuple);
    }
    co_return;
}

core::Task<void> socketio_tasks_ended(std::shared_ptr<SioServer> server) { co_await server->tasks.none_running(); }

std::shared_ptr<SioServer> make_sio_server(asio::io_context& io, std::shared_ptr<DefinitionChannel> definition,
                                           ServerEvents events, StopToken stop, SioPingWindow ping) {
    return std::make_shared<SioServer>(io.get_executor(), std::move(definition), std::move(events), std::move(stop),
                                       ping);
}

}  // namespace tavrel::servers::socketio
