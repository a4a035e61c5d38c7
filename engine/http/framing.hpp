#pragma once
// Messages of a live socket connection: `Framer` cuts the bytes received on a TCP connection into
// messages by the connection's framing, and the record builders make the entries that clients
// log for every message sent or received. No sockets here: bytes in, messages out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "engine/http/error.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::engine::http {

enum class Direction : std::uint8_t { sent, received };
constexpr std::array<std::string_view, 2> enum_names(Direction) { return {"sent", "received"}; }

// One message of a TCP, UDP, Socket.IO or GraphQL subscription connection. Exactly one of text
// and base64 is set by `Framer::encode_payload`; peer, topic and detail are the caller's.
struct SocketMessage {
    Direction direction = Direction::received;
    std::optional<std::string> text;    // the shown payload, when it is valid UTF-8
    std::optional<std::string> base64;  // the shown payload in padded base64 otherwise
    std::uint64_t size = 0;             // the whole payload's length, also when only a part is shown
    double timestamp = 0;               // ms since the Unix epoch when the record was made
    std::optional<std::string> peer;
    std::optional<std::string> topic;
    std::optional<std::string> detail;
    bool operator==(const SocketMessage&) const = default;
};

enum class WsMessageKind : std::uint8_t { text, binary, ping, pong };
constexpr std::array<std::string_view, 4> enum_names(WsMessageKind) { return {"text", "binary", "ping", "pong"}; }

// What a WebSocket connection handed over; close messages and raw frames are not logged.
enum class WsOpcode : std::uint8_t { text, binary, ping, pong, close, frame };

// One WebSocket message as a connection reports it: the echo of one it sent, or one it received.
struct WsMessage {
    std::optional<std::string> text;    // a text message
    std::optional<std::string> base64;  // a binary, ping or pong message
    std::uint64_t size = 0;             // the whole payload's length, also when only a part is shown
    double timestamp = 0;               // ms since the Unix epoch when the record was made
    bool incoming = true;               // received; false for the echo of a sent message
    WsMessageKind kind = WsMessageKind::text;
    bool operator==(const WsMessage&) const = default;
};

// The system clock in ms since the Unix epoch (whole ms); 0 before the epoch.
double unix_millis_now();

// What one push completed. Messages finished before a failure are delivered with it.
struct Pushed {
    std::vector<std::string> messages;
    std::optional<EngineError> error;  // only lengthPrefixed framing fails
};

// Cuts a received byte stream into messages:
//   raw             each non-empty chunk is one message;
//   line            LF ends a message, one CR before it is dropped; bytes waiting for their LF
//                   are emitted in pieces of the message cap;
//   length_prefixed a big-endian length of 1, 2 or 4 bytes (any other width gives 2) before each
//                   payload; a length above the message cap fails ("Message length {} is larger
//                   than the 16 MB limit", kind protocol) before its payload is awaited.
// After a failure the framer stays failed: later pushes report the same error and drop their
// bytes, so a broken stream cannot grow the pending buffer.
class Framer {
public:
    Framer(workspace::Framing mode, std::uint64_t length_bytes);

    Pushed push(std::string_view chunk);

    // The outgoing side of a framing: appends the line ending when asked (whatever the framing),
    // then, for lengthPrefixed, the payload's length big-endian in 1, 2 or 4 bytes (any other
    // width gives 2) before it: "Message of {} bytes does not fit a {}-byte length prefix".
    static std::expected<std::string, std::string> encode(workspace::Framing framing, std::uint8_t length_bytes,
                                                          workspace::LineEnding ending, std::string payload,
                                                          bool append_line_ending);

    // The bytes not yet part of a message (at the end of a stream); leaves the framer empty.
    std::string take_pending();

    // The log record of one payload; `now_ms` is the record's timestamp.
    static SocketMessage encode_payload(Direction direction, std::string_view payload,
                                        double now_ms = unix_millis_now());

private:
    Pushed push_line(std::string_view chunk);
    Pushed push_length_prefixed(std::string_view chunk);

    std::string pending_;
    workspace::Framing mode_;
    std::uint8_t prefix_width_;
    std::optional<EngineError> failed_;
};

// The log record of one WebSocket message, received (`incoming`) or sent; none for a close
// message or a raw frame. A text message that is not valid UTF-8 is shown with U+FFFD in place of
// the bad bytes.
std::optional<WsMessage> ws_message_record(WsOpcode opcode, std::string_view payload, bool incoming,
                                           double now_ms = unix_millis_now());

// The shown part of a payload: a sent payload above the preview cap is cut to it, and further to
// the last whole UTF-8 character when the cut split one.
std::string_view preview(Direction direction, std::string_view payload);

// Standard padded base64 (RFC 4648 alphabet).
std::string base64_encode(std::string_view bytes);

// Pairs of hex digits (either case) to bytes; none for an odd count or a non-hex character.
std::optional<std::string> decode_hex_pairs(std::string_view hex);

}  // namespace tavrel::engine::http
