#pragma once
// The caps of the local servers, next to what they protect. Every buffer, queue and wait fed by
// a client takes its cap from here.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrel::servers::limits {

// Traffic log: what one second of log takes at most (the counters see everything).
inline constexpr std::uint32_t log_entries_per_second = 1000;
inline constexpr std::uint64_t log_bytes_per_second = 8'388'608;
// The content of one data entry shown in the log.
inline constexpr std::size_t data_entry_bytes = 65'536;

// Simultaneous connections of one listener, and the pause between warnings that it is full.
inline constexpr std::size_t connections_per_listener = 1024;
inline constexpr std::chrono::seconds limit_warning_pause{60};
// A listener whose accept fails waits this long before it accepts again.
inline constexpr std::chrono::milliseconds accept_failure_pause{100};
// A connection that sends no request within this time is closed.
inline constexpr std::chrono::seconds first_request_wait{30};

// Connection serving.
inline constexpr std::chrono::seconds tls_handshake_wait{10};
inline constexpr std::chrono::seconds header_read_wait{30};
inline constexpr std::size_t http1_read_buffer = 417'792;
// A connection this side ends while the client may still be sending (an answer given before the
// whole body arrived) closes its sending half (over TLS, with a close_notify), then reads and drops
// what comes for this long, so the client reads the answer instead of a reset.
inline constexpr std::chrono::seconds lingering_close_wait{2};
inline constexpr std::uint32_t http2_streams = 256;
inline constexpr std::uint32_t http2_header_list_bytes = 65'536;
// Request body bytes that one HTTP/2 connection holds for its open streams together (a body read
// whole counts until its stream ends): the stream whose bytes pass it gets its body refused as too
// large, so many streams cannot each park a whole body.
inline constexpr std::uint64_t http2_body_bytes = 16'777'216;
// An HTTP/2 connection without a request under way for this long is closed (an HTTP/1.1 connection
// has the header read wait between its requests).
inline constexpr std::chrono::seconds http2_idle_wait{30};

// Request bodies of the mocks: read whole, at most this much, within this time.
inline constexpr std::uint64_t request_body_bytes = 10'485'760;
inline constexpr std::chrono::seconds request_body_wait{30};
// The longest delay a route, step, socket reply or relay applies, in milliseconds.
inline constexpr std::uint64_t longest_delay_ms = 86'400'000;
// Routes listed in a not-found answer.
inline constexpr std::size_t routes_in_not_found = 100;
// The log shows the first 64 KiB of a body.
inline constexpr std::size_t body_preview_bytes = 65'536;
// Templates: what one rendering produces at most, and one placeholder's substitution budget.
inline constexpr std::size_t template_output_bytes = 33'554'432;
inline constexpr std::size_t template_placeholder_budget = 16'777'216;
// JSON bodies of the mocks (a request's, and a reply body whose type is guessed) nest at most
// this many levels of arrays and objects.
inline constexpr std::size_t json_body_depth = 128;
// Fallback proxy: the largest backend answer body.
inline constexpr std::uint64_t proxy_answer_bytes = 52'428'800;

// TLS files are read up to this size.
inline constexpr std::uint64_t tls_file_bytes = 1'048'576;

// Server-Sent Events streams.
inline constexpr std::size_t sse_body_chunks = 64;
inline constexpr std::chrono::seconds sse_keepalive{15};
inline constexpr std::chrono::seconds sse_repeat_pause{1};

// Socket.IO servers: sessions of one server, packets waiting for one client (in a long-polling
// queue or a WebSocket transport's channel), the largest POST body and WebSocket message (the
// maxPayload announced to clients), the attachment bytes of one incoming event, the longest rule
// delay in milliseconds, and the shortest schedule period.
inline constexpr std::size_t socketio_sessions = 1024;
inline constexpr std::size_t socketio_waiting_packets = 256;
inline constexpr std::uint64_t socketio_payload_bytes = 1'000'000;
inline constexpr std::uint64_t socketio_attachment_bytes = 67'108'864;
inline constexpr std::uint64_t socketio_longest_delay_ms = 3'600'000;
inline constexpr std::chrono::milliseconds socketio_shortest_period{10};

// A millisecond field of a definition as a duration, clamped to 24 hours first so that no
// deadline built from it can wrap.
inline constexpr std::chrono::milliseconds clamped_ms(std::uint64_t ms) {
    return std::chrono::milliseconds(ms < longest_delay_ms ? ms : longest_delay_ms);
}

// A period with no limit of its own (a schedule's everyMs, an event stream's intervalMs), clamped
// only so that a deadline built from it cannot wrap: 2^40 ms is about 35 years.
inline constexpr std::uint64_t longest_period_ms = std::uint64_t{1} << 40;
inline constexpr std::chrono::milliseconds clamped_period_ms(std::uint64_t ms) {
    return std::chrono::milliseconds(ms < longest_period_ms ? ms : longest_period_ms);
}

}  // namespace tavrel::servers::limits
