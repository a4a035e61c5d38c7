#pragma once
// The task of one joined Socket.IO session, between the owner's two channels (commands in, session
// events out) and the transport's two (frames out, transport events in). It answers pings, ends
// the session when the server goes silent for a ping window, reports incoming events and
// acknowledgements, assembles binary events from their attachments, sends the owner's emits with
// acknowledgement ids 1, 2, 3... and, when asked, acknowledges the server's events by itself.
// Every problem is an Error event; the one Closed event is always the last.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/live/session.hpp"
#include "engine/socketio/packet.hpp"
#include "engine/socketio/transport.hpp"

namespace tavrel::engine::socketio {

// The attachments of one binary event may not add up to more than this.
inline constexpr std::uint64_t max_attachment_bytes = std::uint64_t{64} << 20;

struct SessionStart {
    std::string namespace_;
    std::optional<std::vector<Json>> auto_ack_args;  // when set, answers every event asking for an ack
    std::chrono::milliseconds ping_window{45000};    // silence this long ends the session
    FrameSender transport_out;
    TransportEventReceiver transport_in;
    live::EventSender events;
    live::CommandReceiver commands;
};

core::Task<void> run_socketio_session(SessionStart start);

// The record of an incoming event or acknowledgement; none for other packet types.
std::optional<live::SessionMessage> socketio_packet_message(const SocketIoPacket& packet);

// Answers an incoming event that asks for an acknowledgement with the automatic arguments, when
// there are any, and reports the answer as sent.
void send_auto_ack(const std::string& nsp, const std::optional<std::vector<Json>>& auto_ack_args,
                   const FrameSender& transport_out, const live::EventSender& events, const SocketIoPacket& packet);

}  // namespace tavrel::engine::socketio
