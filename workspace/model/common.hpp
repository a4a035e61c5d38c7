#pragma once
// Unit enumerations that several families of records share.
#include <array>
#include <cstdint>
#include <string_view>

namespace tavrel::workspace {

// The protocol of a saved request.
enum class RequestKind : std::uint8_t { http, websocket, sse, tcp, udp, dns, mqtt, grpc, socketio, mcp };
constexpr std::array<std::string_view, 10> enum_names(RequestKind) {
    return {"http", "websocket", "sse", "tcp", "udp", "dns", "mqtt", "grpc", "socketio", "mcp"};
}

// Which HTTP version a request (or a load test) asks for.
enum class HttpVersionPref : std::uint8_t { auto_, http1, http2, http3 };
constexpr std::array<std::string_view, 4> enum_names(HttpVersionPref) { return {"auto", "http1", "http2", "http3"}; }

// How a pattern selects messages: live-connection options and mock rules.
enum class MatchKind : std::uint8_t { any, contains, exact, regex, json };
constexpr std::array<std::string_view, 5> enum_names(MatchKind) {
    return {"any", "contains", "exact", "regex", "json"};
}

// How a byte stream is split into messages.
enum class Framing : std::uint8_t { raw, line, length_prefixed };
constexpr std::array<std::string_view, 3> enum_names(Framing) { return {"raw", "line", "lengthPrefixed"}; }

// How a payload is written: as text, or as hexadecimal digits (a socket server's greeting, rule
// patterns and replies; outgoing socket messages).
enum class PayloadEncoding : std::uint8_t { text, hex };
constexpr std::array<std::string_view, 2> enum_names(PayloadEncoding) { return {"text", "hex"}; }

// What ends a line.
enum class LineEnding : std::uint8_t { none, lf, cr_lf };
constexpr std::array<std::string_view, 3> enum_names(LineEnding) { return {"none", "lf", "crLf"}; }

}  // namespace tavrel::workspace
