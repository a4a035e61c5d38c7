#pragma once
// The Engine.IO layer under the Socket.IO client: the Engine.IO URL and namespace of a request,
// and one transport, WebSocket or HTTP long-polling, opened up to the server's open packet and
// then seen by the layers above through the same two channels: frames out (unbounded), transport
// events in (bounded as a session's events are: while the session leaves that much untaken, the
// transport reads nothing more from the server). A transport is never upgraded. Dropping every
// sender of `outgoing` ends it: the long-polling writer posts a close packet and stops the
// reader; the WebSocket pump closes the WebSocket with code 1000.
//
// Long-polling: one GET and one POST in flight at most. Everything queued when a POST starts goes
// into it. A poll that comes back in under `quick_poll` with nothing but noop packets (or nothing)
// waits `quick_poll_pause` before the next, so a server answering at once cannot pull this side
// into a tight loop; a poll that brought packets is followed at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http/header.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "core/url/url.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/timing.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/ws_session.hpp"
#include "engine/socketio/packet.hpp"

namespace tavrel::engine::socketio {

using http::Result;

inline constexpr std::chrono::milliseconds quick_poll{10};
inline constexpr std::chrono::milliseconds quick_poll_pause{100};
// How long the WebSocket pump drains the WebSocket's events after closing it.
inline constexpr std::chrono::seconds pump_close_drain{2};

// One happening on a transport: a received text packet (type digit included) or binary packet, a
// batch of outgoing frames that did not reach the server (the transport goes on), or its end.
struct TransportEvent {
    enum class Kind : std::uint8_t { text, binary, send_failed, closed };
    Kind kind = Kind::text;
    std::string data;  // the packet, or the failure's or end's text
    bool operator==(const TransportEvent&) const = default;
};

using FrameSender = core::runtime::Sender<EngineIoFrame>;
using FrameReceiver = core::runtime::Receiver<EngineIoFrame>;
using TransportEventSender = core::runtime::Sender<TransportEvent>;
using TransportEventReceiver = core::runtime::Receiver<TransportEvent>;

struct EngineIoTransport {
    EngineIoOpen open;
    http::ResponseHead head;  // of the WebSocket upgrade, or of the first long-polling GET
    FrameSender outgoing;
    TransportEventReceiver incoming;
    std::string label;  // "WebSocket" or "HTTP long-polling"
    http::Timing timing;
};

struct EngineIoUrl {
    url::Url url;            // http or https, the Engine.IO path, the user's query and EIO=4
    std::string namespace_;  // the URL's path without trailing "/", or "/"
};

// The Engine.IO URL and the namespace of a Socket.IO address (no scheme means http; ws and wss
// are read as http and https). Kind invalidRequest for an empty, unparsable or hostless URL or
// another scheme.
Result<EngineIoUrl> build_engineio_url(std::string_view text, std::string_view path);

// The URL with each pair appended to its query, form-urlencoded.
url::Url with_query_pairs(url::Url u, const std::vector<std::pair<std::string, std::string>>& pairs);

// The "t" value of a long-polling request: wall-clock milliseconds XOR a process-wide counter,
// in lower-case hex, so two polls of the same millisecond differ.
std::string poll_token();

struct TransportOpen {
    std::chrono::milliseconds timeout{10000};  // for the handshake and the open packet
    EngineIoUrl url;
    core::http::Headers headers;  // sent with every request of the transport
    http::ClientOptions options;
    http::CookieJar* jar = nullptr;  // may be null; must outlive the transport
};

core::Task<Result<EngineIoTransport>> open_websocket_transport(TransportOpen open, http::TlsConfigCache& tls_cache);
core::Task<Result<EngineIoTransport>> open_polling_transport(TransportOpen open, http::TlsConfigCache& tls_cache);

// Creates a transport's two channels over a WebSocket connection and starts the pump between
// them on the caller's executor; gives the outgoing sender and the incoming receiver.
core::Task<std::pair<FrameSender, TransportEventReceiver>> spawn_websocket_pump(live::WsSession ws_commands,
                                                                                live::WsEventReceiver ws_events);

// The pump task: frames out as WebSocket messages, received WebSocket messages in as transport
// events. Ends on the WebSocket's end (reported as Closed) or when the frame channel ends (close
// 1000 sent, the WebSocket's events drained for at most `pump_close_drain`).
core::Task<void> run_websocket_pump(FrameReceiver frames_in, live::WsEventReceiver ws_events,
                                    live::WsSession ws_commands, TransportEventSender transport_events);

// How long the long-polling reader waits before its next poll, given how long the last one took
// and what it brought: `quick_poll_pause` after a quick answer of nothing or only noop packets,
// else nothing.
std::chrono::milliseconds poll_pause(std::chrono::nanoseconds took, const std::vector<EngineIoFrame>& frames);

// A wait of the Socket.IO tasks, raced against channel waits with the || operator.
core::Task<void> sleep_until(std::chrono::steady_clock::time_point t);

// Queues the frames of a packet in order; dropped without a word once the channel is closed.
void send_socketio_packet(const FrameSender& out, SocketIoPacket packet);

// The first 80 characters in double quotes, "…" before the closing quote when there were more.
std::string quoted_preview(std::string_view text);

// The server refused the session: the Socket.IO 2 message when the body names "Unsupported
// protocol version", else "The server refused the Socket.IO session ({status}): {body}" with the
// trimmed body cut to 300 characters. Kind protocol.
http::EngineError refused_session_error(std::uint16_t status, std::string_view body);

// "The server sent {detail}", kind protocol.
http::EngineError server_sent_error(std::string_view detail);

inline constexpr std::string_view socketio2_message =
    "This server runs Socket.IO 2 (Engine.IO 3); Tavrel connects to Socket.IO 3 and 4";

}  // namespace tavrel::engine::socketio
