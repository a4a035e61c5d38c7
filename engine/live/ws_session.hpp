#pragma once
// WebSocket client connections: `ws_connect` runs the opening handshake (ws or wss, direct or
// tunnelled through a proxy) and starts the connection task, which owns the stream and talks to
// its owner through two channels like every live session. Dropping every command sender closes
// the connection in order (a close frame without a body, at most 5 s, no event); a stop of the
// request's stop token ends it at once. Otherwise the last event is always one `WsClosed`.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/http/header.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "core/url/url.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/framing.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/timing.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/session.hpp"
#include "workspace/model/outgoing.hpp"

namespace tavrel::engine::live {

struct WsClosed {
    std::optional<std::uint16_t> code;  // present when the peer's close frame carried one
    std::string reason;
    bool by_client = false;              // this side had sent its close frame
    std::optional<std::string> meaning;  // the words for the code, when there are any
    bool operator==(const WsClosed&) const = default;
};
// A note that is neither a message nor a failure, with its time (ms since the Unix epoch).
struct WsInfo {
    std::string text;
    double timestamp = 0;
    bool operator==(const WsInfo&) const = default;
};
struct WsError {
    std::string message;  // the connection may go on
    bool operator==(const WsError&) const = default;
};
using WsEvent = std::variant<http::WsMessage, WsInfo, WsError, WsClosed>;

// The sending half of a connection task's command channel (`WsConnection::commands`). Copies share
// the channel; the task ends once every copy is gone.
struct WsSession : core::runtime::Sender<workspace::WsOutgoing> {
    WsSession() = default;
    WsSession(core::runtime::Sender<workspace::WsOutgoing> sender) : Sender(std::move(sender)) {}

    // Checks a Binary message's base64 and a close reason's length (nothing is queued when they
    // cannot go on the wire) and queues the message; "WebSocket is closed" (kind io) once the
    // connection has ended.
    static Result<void> send(const WsSession& session, workspace::WsOutgoing message);
};
using WsCommandReceiver = core::runtime::Receiver<workspace::WsOutgoing>;
using WsEventSender = core::runtime::Sender<WsEvent>;
using WsEventReceiver = core::runtime::Receiver<WsEvent>;
// A connection's event channel, with the bound of every session's (session_event_bound): the
// connection reads no more frames while that much waits for its owner.
core::runtime::Channel<WsEvent> make_ws_event_channel();

struct WsConnectRequest {
    std::string url;              // "ws://", "wss://", "http(s)://" or no scheme (ws)
    core::http::Headers headers;  // sent after the upgrade's own; a Sec-WebSocket-Protocol offers subprotocols
    std::stop_token stop;         // a stop ends the connection at once
};

struct WsConnection {
    http::ResponseHead head;  // the upgrade exchange
    WsSession commands;
    WsEventReceiver events;
    http::Timing timing;
};

// How long the peer may take to answer this side's close frame, and how long the last close
// frame may take to go out once the owner let go.
inline constexpr std::chrono::seconds ws_close_wait{5};
inline constexpr std::size_t ws_max_message_bytes = std::size_t{64} << 20;
// The largest frame a peer may send; a message may span several, up to the message limit.
inline constexpr std::size_t ws_max_frame_bytes = std::size_t{16} << 20;
inline constexpr std::size_t ws_buffer_bytes = std::size_t{128} << 10;

// The handshake runs under `options.timeout` when set; the jar (may be null) gives the Cookie
// header and keeps what the answer sets, under the http(s) form of the URL.
core::Task<Result<WsConnection>> ws_connect(WsConnectRequest request, http::TlsConfigCache& tls_cache,
                                            http::ClientOptions options, http::CookieJar* jar);

// The URL rules of a WebSocket address: trimmed, "ws://" put in front of a text without scheme,
// http and https read as ws and wss; kind invalidRequest otherwise.
Result<url::Url> normalize_ws_url(std::string_view text);

// Whether `text` already starts with a scheme ("mailto:x" does, "localhost:8080" does not).
bool has_scheme(std::string_view text);

// The words a Closed event carries for a close code; none for codes without any.
std::optional<std::string_view> close_code_meaning(std::uint16_t code);

}  // namespace tavrel::engine::live
