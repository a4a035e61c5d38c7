#pragma once
// The caps of the practice servers, next to what they protect. The practice server runs inside
// the desktop process, so whatever a client can make it hold is bounded here.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrel::testkit::limits {

// Request bodies that a route reads whole, and how many requests may hold one at once.
inline constexpr std::uint64_t request_body_bytes = 2'097'152;
inline constexpr std::size_t bodies_at_once = 16;
inline constexpr std::chrono::seconds request_body_wait{30};
// Connections of one server served at once; more wait in the listen queue.
inline constexpr std::size_t connections = 256;
// A failed accept waits this long before the next one (no spinning when descriptors run out).
inline constexpr std::chrono::milliseconds accept_failure_pause{50};
// Request heads and TLS handshakes get this long.
inline constexpr std::chrono::seconds handshake_wait{30};
// An HTTP/2 connection without a request under way is closed after this long, as the mocks do
// (an HTTP/1.1 connection gets the head wait between its requests).
inline constexpr std::chrono::seconds idle_wait{30};
// HTTP/2 as the practice server advertises it.
inline constexpr std::uint32_t http2_streams = 200;
inline constexpr std::uint32_t http2_header_list_bytes = 16'384;
// Issued tokens, open authorization codes, Digest nonces and NTLM challenges kept per server.
inline constexpr std::size_t kept_entries = 10'000;
// Longest wait of "/delay" and of the WebSocket handshake delay.
inline constexpr std::uint64_t longest_delay_ms = 60'000;
// Sizes of the content routes.
inline constexpr std::uint64_t bytes_route_max = 536'870'912;
inline constexpr std::uint64_t big_json_items_max = 1'000'000;
inline constexpr std::uint64_t long_json_chars_max = 50'000'000;
// Streamed bodies: the chunk a produced body hands over at a time, and the chunks queued ahead.
inline constexpr std::size_t produced_chunk_bytes = 65'536;
inline constexpr std::size_t queued_chunks = 8;
// gRPC: the largest request message, and reply frames queued ahead of the connection.
inline constexpr std::uint32_t grpc_message_bytes = 4'194'304;
inline constexpr std::size_t grpc_queued_frames = 64;

}  // namespace tavrel::testkit::limits
