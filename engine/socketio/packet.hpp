#pragma once
// The Socket.IO wire format, as the client and the Socket.IO mock server both speak it: Engine.IO
// protocol 4 carrying Socket.IO protocol 5 (servers of versions 3 and 4). Pure functions of bytes:
// packets to text and back, binary attachments and their placeholders, long-polling bodies and
// the Engine.IO open packet. Nothing throws; every failure is a value.
//
// The packet and open-packet readers fail with short lowercase phrases without a full stop ("an
// empty packet"): callers put them into sentences of their own ("The server sent {}").
// `parse_socketio_args` reads what a user typed and gives a whole sentence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::engine::socketio {

// At most this many binary attachments follow one packet.
inline constexpr std::uint64_t max_attachments = 64;
// Ping interval and timeout read from an open packet are cut down to this many milliseconds.
inline constexpr std::uint64_t max_ping_ms = 600000;

// One Engine.IO packet on a transport: a text packet starting with its type digit, or the raw
// bytes of one binary attachment. Over WebSocket each is one message; long-polling joins them.
struct EngineIoFrame {
    enum class Kind : std::uint8_t { text, binary };
    Kind kind = Kind::text;
    std::string data;

    static EngineIoFrame text(std::string t) { return {Kind::text, std::move(t)}; }
    static EngineIoFrame binary(std::string b) { return {Kind::binary, std::move(b)}; }
    bool is_text() const { return kind == Kind::text; }
    bool operator==(const EngineIoFrame&) const = default;
};

// The Socket.IO packet type; its digit is the enum's value.
enum class SocketIoPacketType : std::uint8_t {
    connect = 0,
    disconnect = 1,
    event = 2,
    ack = 3,
    connect_error = 4,
    binary_event = 5,
    binary_ack = 6,
};

struct SocketIoPacket {
    SocketIoPacketType packet_type = SocketIoPacketType::event;
    std::string namespace_ = "/";  // "/" is the main namespace
    std::optional<Json> data;
    std::optional<std::uint64_t> ack_id;
    std::uint64_t attachment_count = 0;  // binary types only

    // A packet without ack id or attachments.
    static SocketIoPacket make(SocketIoPacketType type, std::string nsp, std::optional<Json> data = std::nullopt);

    // Replaces each valid placeholder in `value` by a binary argument object holding the
    // attachment it points at; a placeholder pointing past the list stays as it is.
    static void attachments(Json& value, const std::vector<std::string>& received);

    bool operator==(const SocketIoPacket&) const = default;
};

// The session's open packet: "0" followed by this as JSON.
struct EngineIoOpen {
    std::string sid;
    std::vector<std::string> upgrades;
    std::uint64_t ping_interval_ms = 25000;
    std::uint64_t ping_timeout_ms = 20000;
    std::uint64_t max_payload = 1000000;
    bool operator==(const EngineIoOpen&) const = default;
};

// Reads one Socket.IO packet (an Engine.IO "4" packet without its "4").
std::expected<SocketIoPacket, std::string> sio_decode_packet(std::string_view text);

// An Event packet in the form servers write as a rule, read without a JSON value: its data a
// compact array of the event name and arguments that are each a string of printable ASCII without
// escapes, an integer of at most 18 digits (no "-0"), true, false or null. Each field is a view into
// the packet's text and already the text `compact_json` writes for what `sio_decode_packet` reads.
struct PlainEvent {
    std::string_view namespace_ = "/";
    std::optional<std::uint64_t> ack_id;
    std::string_view name;  // without its quotes
    std::string_view args;  // the arguments after the name, comma-separated, without brackets
};
// The packet (an Engine.IO "4" packet without its "4") as a plain event, or nothing when it is
// another packet or in another form (`sio_decode_packet` then reads it, or says what is wrong).
std::optional<PlainEvent> sio_plain_event(std::string_view text);

// The text form of a packet, without the Engine.IO "4". Data is written as compact JSON.
std::string sio_packet_text(const SocketIoPacket& packet);

// The frames that carry a packet: "4" and its text, then one binary frame per attachment. An
// Event or Ack whose data holds binary argument objects goes as BinaryEvent or BinaryAck.
std::vector<EngineIoFrame> sio_encode_packet(SocketIoPacket packet);

// An Event packet whose data is the event name followed by the arguments.
SocketIoPacket sio_encode_event(std::string nsp, std::string_view event, std::vector<Json> args,
                                std::optional<std::uint64_t> ack_id);

// A user's argument text: empty gives no arguments, a JSON array its elements, any other JSON
// value itself. Fails with "The arguments are not valid JSON: {}".
std::expected<std::vector<Json>, std::string> parse_socketio_args(std::string_view text);

// Replaces each binary argument object ({"base64": "...", optionally "bytes": n, nothing else,
// the base64 canonical}) inside `value` by a placeholder, depth first, appending its bytes.
void extract_binary_attachments(Json& value, std::vector<std::string>& out);

// {"_placeholder":true,"num":index}
Json binary_placeholder(std::uint64_t index);

// Long-polling bodies: text frames as they are, binary frames as "b" and base64, joined by the
// record separator 0x1E. Splitting skips empty pieces; a "b" piece that is not base64 stays text.
std::string encode_polling_payload(const std::vector<EngineIoFrame>& frames);
std::vector<EngineIoFrame> split_polling_payload(std::string_view body);

// The open packet's JSON (what follows its "0").
std::expected<EngineIoOpen, std::string> parse_engineio_open(std::string_view text);
std::string engineio_open_packet(const EngineIoOpen& open);

// Compact JSON text; a string that is not UTF-8 is written with U+FFFD in place of bad bytes.
std::string compact_json(const Json& value);

// The first `n` characters of a text, invalid UTF-8 shown as U+FFFD.
std::string first_chars(std::string_view text, std::size_t n);
// The same, followed by "…" when the text was longer.
std::string preview_chars(std::string_view text, std::size_t n);

}  // namespace tavrel::engine::socketio
