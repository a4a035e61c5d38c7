#pragma once
// What an outgoing message turns into when it is sent, computed before it is queued so that a
// bad message fails the call and nothing goes out: decoded binary payloads, the WebSocket frame
// (a close reason longer than a close frame holds is refused here rather than cut or thrown on
// by the frame layer), the arguments of a Socket.IO event, and the gRPC message that carries a
// file chunk.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/outgoing.hpp"

namespace tavrel::workspace {

// Strict Base64 (standard alphabet, "=" padding): the length a multiple of four, padding present
// and only at the end, the unused bits of the last character zero, no white space. The error is
// a description of the fault ("invalid character '*' at offset 3").
std::expected<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// "Binary payload is not valid base64: <fault>".
std::expected<std::string, std::string> binary_payload(std::string_view base64);

// The longest close reason: a control frame holds 125 bytes, two of them the close code.
inline constexpr std::size_t max_close_reason_bytes = 123;

struct WsFrame {
    enum class Kind : std::uint8_t { text, binary, ping, close };
    Kind kind = Kind::text;
    std::string payload;  // text, bytes, ping data, or the close reason
    std::uint16_t close_code = 0;
    bool operator==(const WsFrame&) const = default;
};
inline constexpr std::string_view kWsPingPayload = "tavrel";

// The close code goes out as given, whatever its value (1000 when none is given), so a server's
// handling of any code can be tried; only the reason is bounded.
std::expected<WsFrame, std::string> ws_frame(const WsOutgoing& m);

// The bytes an MQTT publish carries: `text` when given, else the decoded `base64`, else none.
std::expected<std::string, std::string> publish_payload(const SocketPublish& m);

// The arguments of a Socket.IO event. `args` trimmed of white space (Unicode White_Space, as the
// session trims it when it sends): empty gives none, a JSON array one argument per element, any
// other JSON value that one argument; text that is not JSON fails with "The arguments are not
// valid JSON: <reader's message>". With `base64` the one argument is {"base64": <text>, "bytes":
// <decoded length>}, which the packet encoder replaces by an attachment.
std::expected<std::vector<Json>, std::string> emit_arguments(const SocketEmit& m);

// The checks "socket.send" makes before queueing: binary payloads decode, an emit names an event
// ("Enter the name of the event to emit") and has readable arguments.
std::expected<void, std::string> check_socket_send(const SocketOutgoing& m);

// The JSON message of a gRPC chunk: "audio.content" gives {"audio": {"content": <base64>}}. An empty
// part of the path fails with "Enter the message field that carries the bytes, e.g. audioContent".
std::expected<Json, std::string> grpc_chunk_message(std::string_view field_path, std::string_view base64);

// The bytes a line ending stands for: nothing, "\n" or "\r\n".
std::string_view line_ending_bytes(LineEnding e);

}  // namespace tavrel::workspace
