#include "engine/socketio/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <memory>

#include "core/runtime/channel.hpp"
#include "core/text/base64.hpp"

namespace tavrel::engine::socketio {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using live::SessionClosed;
using live::SessionError;
using T = SocketIoPacketType;

std::string ack_detail(std::uint64_t id) { return fmt::format("asks for an acknowledgement (#{})", id); }
std::string acknowledgement_of(std::uint64_t id) { return fmt::format("acknowledgement of #{}", id); }

// A received event's record: its arguments after the name as the compact text of their array.
live::SessionMessage event_message(std::string_view rest, std::optional<std::string> topic,
                                   std::optional<std::uint64_t> ack_id) {
    auto record = live::session_message(http::Framer::encode_payload(http::Direction::received, rest));
    record.topic = std::move(topic);
    if (ack_id) record.detail = ack_detail(*ack_id);
    return record;
}

// The ping window's one timer. The session moves its deadline on with every frame without
// touching the timer; before each wait the session arms the timer when it is not armed, at the
// deadline as it then stands, and the timer only rings the session's doorbell. A ring before the
// deadline leaves the timer unarmed, so the next wait arms it again, whatever else that wake-up
// handled: a wait never starts with the timer unarmed. A stream of frames thus touches the timer
// about once per window instead of twice per wait.
//
// Used from the session's strand, which is the timer's executor; the state outlives the session
// while a wait is pending on the timer.
class PingTimer {
public:
    explicit PingTimer(const asio::any_io_executor& ex) : state_(std::make_shared<State>(ex)) {}
    ~PingTimer() {
        state_->gone = true;
        state_->timer.cancel();
    }
    PingTimer(const PingTimer&) = delete;
    PingTimer& operator=(const PingTimer&) = delete;

    // Deadlines only move on, so a timer armed earlier rings at or before `deadline`.
    void arm_by(Clock::time_point deadline) {
        if (state_->armed) return;
        state_->armed = true;
        state_->timer.expires_at(deadline);
        state_->timer.async_wait([state = state_](boost::system::error_code ec) {
            state->armed = false;
            if (!ec && !state->gone) state->bell.ring();
        });
    }
    core::Task<bool> rang() { return state_->bell.wait(); }

private:
    struct State {
        explicit State(const asio::any_io_executor& ex) : timer(ex) {}
        asio::steady_timer timer;
        core::runtime::Doorbell bell;
        bool armed = false;
        bool gone = false;
    };
    std::shared_ptr<State> state_;
};

class Session {
public:
    explicit Session(SessionStart s) : s_(std::move(s)) {}

    core::Task<void> run() {
        deadline_ = Clock::now() + s_.ping_window;
        PingTimer ping(co_await asio::this_coro::executor);
        // Each pass takes one item from a source picked in a fresh random order; the task only
        // waits when no source had anything.
        for (bool idle = false;;) {
            // An owner that falls behind holds the server back: the transport's events wait (and
            // so its reading) while the owner's queue is full. The server's frames may then be
            // waiting unread, so the silence window counts only the time the session was reading.
            bool room = s_.events.has_room();
            if (idle && room) {
                ping.arm_by(deadline_);
                co_await (s_.commands.wait_ready() || s_.transport_in.wait_ready() || ping.rang());
            } else if (idle) co_await (s_.commands.wait_ready() || s_.events.wait_room());
            if (idle) room = s_.events.has_room();
            note_reading(room);
            idle = true;
            for (auto source : core::runtime::random_order<3>()) {
                if (source == 0) {
                    std::optional<workspace::SocketOutgoing> command;
                    const auto poll = s_.commands.try_receive(command);
                    if (poll == live::CommandReceiver::Poll::closed) {
                        send_socketio_packet(s_.transport_out, SocketIoPacket::make(T::disconnect, s_.namespace_));
                        co_return close("Disconnected", true);
                    }
                    if (poll == live::CommandReceiver::Poll::value) {
                        handle_command(std::move(*command));
                        idle = false;
                        break;
                    }
                } else if (source == 1) {
                    if (!room) continue;
                    std::optional<TransportEvent> event;
                    const auto poll = s_.transport_in.try_receive(event);
                    if (poll == TransportEventReceiver::Poll::closed) co_return close("Connection closed", false);
                    if (poll == TransportEventReceiver::Poll::value) {
                        if (!handle_transport(std::move(*event))) co_return;
                        idle = false;
                        break;
                    }
                } else if (room && Clock::now() >= deadline_) {
                    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s_.ping_window).count();
                    co_return close(fmt::format("The server stopped answering (no ping for {} s)", secs), false);
                }
            }
        }
    }

private:
    // While held back the silence deadline stands still: it moves on by the time the hold lasted.
    void note_reading(bool reading) {
        if (!reading && !held_since_) held_since_ = Clock::now();
        if (reading && held_since_) {
            deadline_ += Clock::now() - *held_since_;
            held_since_.reset();
        }
    }

    void emit(live::SessionEvent e) { s_.events.send(std::move(e)); }
    void close(std::string reason, bool by_client) { emit(SessionClosed{std::move(reason), by_client}); }

    void handle_command(workspace::SocketOutgoing command) {
        auto* e = std::get_if<workspace::SocketEmit>(&command);
        if (!e) return emit(SessionError{"Socket.IO sends events: enter an event name"});
        std::optional<std::uint64_t> ack_id;
        if (e->ack) ack_id = ++next_ack_id_;
        std::vector<Json> args;
        if (e->base64) {
            Json arg = Json::object();
            arg["base64"] = *e->base64;
            arg["bytes"] = static_cast<std::uint64_t>(text::base64_decode(*e->base64).value_or("").size());
            args.push_back(std::move(arg));
        } else {
            auto parsed = parse_socketio_args(e->args);
            if (!parsed) return emit(SessionError{std::move(parsed.error())});
            args = std::move(*parsed);
        }
        const auto shown = compact_json(Json(args));
        send_socketio_packet(s_.transport_out, sio_encode_event(s_.namespace_, e->event, std::move(args), ack_id));
        auto record = live::session_message(http::Framer::encode_payload(http::Direction::sent, shown));
        record.topic = std::move(e->event);
        if (ack_id) record.detail = ack_detail(*ack_id);
        emit(std::move(record));
    }

    // False when the session ended.
    bool handle_transport(TransportEvent event) {
        using K = TransportEvent::Kind;
        switch (event.kind) {
            case K::closed: close(fmt::format("Connection closed ({})", event.data), false); return false;
            case K::send_failed: emit(SessionError{std::move(event.data)}); return true;
            case K::binary:
                deadline_ = Clock::now() + s_.ping_window;
                handle_attachment(std::move(event.data));
                return true;
            case K::text: break;
        }
        deadline_ = Clock::now() + s_.ping_window;
        const std::string_view text = event.data;
        if (text.empty()) return true;
        switch (text[0]) {
            case '1': close("The server closed the session", false); return false;
            case '2': s_.transport_out.send(EngineIoFrame::text(fmt::format("3{}", text.substr(1)))); return true;
            case '4': {
                // The usual event is read straight from its text, without a JSON value.
                if (auto plain = sio_plain_event(text.substr(1))) {
                    if (plain->namespace_ == s_.namespace_) report_plain(*plain);
                    return true;
                }
                auto packet = sio_decode_packet(text.substr(1));
                if (!packet) {
                    emit(SessionError{fmt::format("The server sent {}", packet.error())});
                    return true;
                }
                if (packet->namespace_ != s_.namespace_) return true;
                return handle_packet(std::move(*packet));
            }
            default: return true;
        }
    }

    bool handle_packet(SocketIoPacket packet) {
        switch (packet.packet_type) {
            case T::disconnect: close("The server disconnected this client", false); return false;
            case T::connect_error:
                emit(SessionError{fmt::format("Connection error: {}", packet.data ? compact_json(*packet.data) : "")});
                return true;
            case T::binary_event:
            case T::binary_ack:
                if (packet.attachment_count > 0) {
                    pending_ = std::move(packet);
                    pending_attachments_.clear();
                    pending_bytes_ = 0;
                    return true;
                }
                break;
            default: break;
        }
        report(packet);
        return true;
    }

    void handle_attachment(std::string bytes) {
        if (!pending_) return;
        pending_bytes_ += bytes.size();
        pending_attachments_.push_back(std::move(bytes));
        if (pending_bytes_ > max_attachment_bytes) {
            pending_.reset();
            pending_attachments_.clear();
            emit(
                SessionError{fmt::format("The server sent more than {} MB of attachments for one event; it was dropped",
                                         max_attachment_bytes >> 20)});
            return;
        }
        if (pending_attachments_.size() < pending_->attachment_count) return;
        auto packet = std::move(*pending_);
        pending_.reset();
        if (packet.data) SocketIoPacket::attachments(*packet.data, pending_attachments_);
        pending_attachments_.clear();
        report(packet);
    }

    void report(const SocketIoPacket& packet) {
        auto record = socketio_packet_message(packet);
        if (!record) return;
        emit(std::move(*record));
        send_auto_ack(s_.namespace_, s_.auto_ack_args, s_.transport_out, s_.events, packet);
    }

    void report_plain(const PlainEvent& plain) {
        std::string rest;
        rest.reserve(plain.args.size() + 2);
        rest += '[';
        rest += plain.args;
        rest += ']';
        emit(event_message(rest, std::string(plain.name), plain.ack_id));
        if (!s_.auto_ack_args || !plain.ack_id) return;
        SocketIoPacket acked;  // what the acknowledgement needs of the event: its type and id
        acked.ack_id = plain.ack_id;
        send_auto_ack(s_.namespace_, s_.auto_ack_args, s_.transport_out, s_.events, acked);
    }

    SessionStart s_;
    Clock::time_point deadline_;
    std::optional<Clock::time_point> held_since_;
    std::uint64_t next_ack_id_ = 0;
    std::optional<SocketIoPacket> pending_;
    std::vector<std::string> pending_attachments_;
    std::uint64_t pending_bytes_ = 0;
};

}  // namespace

std::optional<live::SessionMessage> socketio_packet_message(const SocketIoPacket& packet) {
    switch (packet.packet_type) {
        case T::event:
        case T::binary_event: {
            // The arguments after the name, as the compact text of their array, written element
            // by element instead of from a copy of them.
            std::string rest = "[";
            std::optional<std::string> topic;
            if (packet.data && packet.data->is_array()) {
                for (std::size_t i = 0; i < packet.data->size(); ++i) {
                    const auto& e = (*packet.data)[i];
                    if (i == 0) {
                        topic = e.is_string() ? e.get<std::string>() : compact_json(e);
                        continue;
                    }
                    if (i > 1) rest += ',';
                    rest += compact_json(e);
                }
            }
            rest += ']';
            return event_message(rest, std::move(topic), packet.ack_id);
        }
        case T::ack:
        case T::binary_ack: {
            auto record = live::session_message(http::Framer::encode_payload(
                http::Direction::received, packet.data ? compact_json(*packet.data) : "null"));
            record.detail = acknowledgement_of(packet.ack_id.value_or(0));
            return record;
        }
        default: return std::nullopt;
    }
}

void send_auto_ack(const std::string& nsp, const std::optional<std::vector<Json>>& auto_ack_args,
                   const FrameSender& transport_out, const live::EventSender& events, const SocketIoPacket& packet) {
    if (!auto_ack_args || !packet.ack_id) return;
    if (packet.packet_type != T::event && packet.packet_type != T::binary_event) return;
    const Json args(*auto_ack_args);
    auto ack = SocketIoPacket::make(T::ack, nsp, args);
    ack.ack_id = packet.ack_id;
    send_socketio_packet(transport_out, std::move(ack));
    auto record = live::session_message(http::Framer::encode_payload(http::Direction::sent, compact_json(args)));
    record.detail = acknowledgement_of(*packet.ack_id);
    events.send(std::move(record));
}

core::Task<void> run_socketio_session(SessionStart start) {
    Session session(std::move(start));
    co_await session.run();
}

}  // namespace tavrel::engine::socketio
