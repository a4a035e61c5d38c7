#pragma once
// The handle and the events of every socket-like session (raw TCP, UDP, MQTT, ...). A session is
// one detached task owning its socket; its owner holds the command sender and the event receiver.
// Dropping every command sender closes the session in order; a stop of the connection's stop
// token ends it at once. Each session sends exactly one `Closed`, as its last event.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/runtime/channel.hpp"
#include "engine/http/framing.hpp"
#include "engine/http/response.hpp"
#include "engine/http/timing.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/socket_payload.hpp"
#include "workspace/model/outgoing.hpp"

namespace tavrel::engine::live {

// One logged message of a session. Exactly one of text and base64 is set; peer, topic and detail
// are filled by the sessions that have them.
struct SessionMessage {
    std::optional<std::string> text;    // the shown payload, when it is valid UTF-8
    std::optional<std::string> base64;  // the shown payload in padded base64 otherwise
    std::optional<std::string> peer;    // the other side's address (UDP)
    std::optional<std::string> topic;   // the MQTT topic or the Socket.IO event name
    std::optional<std::string> detail;  // MQTT quality of service and flags, an acknowledgement note
    std::uint64_t size = 0;             // the whole payload's length, also when only a part is shown
    double timestamp = 0;               // ms since the Unix epoch when the record was made
    bool incoming = true;               // received; false for a message this side sent
    bool operator==(const SessionMessage&) const = default;
};

// The session record of a framed payload (`http::Framer::encode_payload`).
SessionMessage session_message(http::SocketMessage message);

struct SessionInfo {
    std::string text;
    double timestamp = 0;
    bool operator==(const SessionInfo&) const = default;
};
struct SessionError {
    std::string message;  // the session goes on
    bool operator==(const SessionError&) const = default;
};
struct SessionClosed {
    std::string reason;
    bool by_client = false;  // this side ended the session
    bool operator==(const SessionClosed&) const = default;
};
using SessionEvent = std::variant<SessionMessage, SessionInfo, SessionError, SessionClosed>;

using CommandSender = core::runtime::Sender<workspace::SocketOutgoing>;
using CommandReceiver = core::runtime::Receiver<workspace::SocketOutgoing>;
using EventSender = core::runtime::Sender<SessionEvent>;
using EventReceiver = core::runtime::Receiver<SessionEvent>;

// What an owner may leave untaken on a session's event channel: a session stops reading its peer
// while this much waits (TCP, WebSocket, MQTT and Socket.IO then hold the peer back through
// their transport; UDP drops datagrams) and goes on as the owner takes events. An owner that keeps
// up never comes near it: the kernel's own receive buffer holds far fewer datagrams, and a
// connection's message log keeps 1000.
inline constexpr core::runtime::ChannelBound session_event_bound{4096, std::size_t{16} << 20};
// An event's weight in that bound: the bytes of its texts.
std::size_t event_weight(const SessionEvent& event);
// A session's event channel, with that bound.
core::runtime::Channel<SessionEvent> make_event_channel();

struct SocketSession {
    std::string protocol;  // "TCP", "TCP + TLS 1.3", "UDP", "MQTT 5", ...
    std::string remote_addr;
    std::optional<std::string> local_addr;
    std::optional<http::TlsFacts> tls;
    http::Timing timing;
    std::optional<http::ResponseHead> response_head;
    CommandSender commands;
    EventReceiver events;

    // Checks the message as a raw socket would (a bad Binary or Emit fails, nothing is queued) and
    // queues it on `commands`; "The connection is closed" (kind io) once the session has ended.
    static Result<void> send(const CommandSender& commands, workspace::SocketOutgoing message);
};

// "ip:port", or "[ip]:port" for an IPv6 address.
std::string address_text(std::string_view ip, std::uint16_t port);

// The peer's socket address of a session opened with `head`: a WebSocket upgrade's head names it
// with its port already; an HTTP head names the address alone, and the port is its URL's.
std::string peer_address(const http::ResponseHead& head);

// Sets the peer of a Message event ("ip:port" or "[ip]:port"); other events pass unchanged.
void set_peer(SessionEvent& event, std::string_view address);

}  // namespace tavrel::engine::live
