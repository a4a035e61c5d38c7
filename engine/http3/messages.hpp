#pragma once
// The words of every HTTP/3 failure: the QUIC handshake's failures by category, the time-out of an
// unanswered handshake, the connection's and the request stream's errors, and the rule that keeps
// the most telling error of several connection attempts. Pure functions: the QUIC adapter sorts
// what its libraries report into the categories below.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/http/error.hpp"

namespace tavrel::engine::http3 {

using http::EngineError;
using http::ErrorKind;

// The largest response header section a request accepts, announced in SETTINGS.
inline constexpr std::uint64_t max_field_section_size = 400 * 1024;

// How a QUIC handshake failed.
enum class HandshakeFailureKind : std::uint8_t {
    version_negotiation,  // the server does not offer QUIC version 1
    local_transport,      // this side found a transport error (code outside 0x100-0x1FF)
    local_tls,            // this side's TLS rejected the handshake (the certificate, say)
    server_transport,     // the server closed with a transport code (TLS alerts included)
    server_application,   // the server closed at the application level
    stateless_reset,      // the server answered with a stateless reset
    idle_timeout,         // the transport gave up waiting for an answer
    other,                // closed on this side, connection IDs used up, ...
};

struct HandshakeFailure {
    HandshakeFailureKind kind = HandshakeFailureKind::other;
    std::uint64_t code = 0;  // the close code where there is one
    std::string text;        // the transport's (or TLS's) words for it
};

// `host` without brackets; `socket_address` as "ip:port" or "[ip]:port".
EngineError describe_quic_connect_error(const HandshakeFailure& failure, std::string_view host, std::uint16_t port,
                                        std::string_view socket_address);

// "QUIC handshake with {addr} timed out{ after d}: no reply over UDP. ..." (connect).
EngineError quic_handshake_timeout_error(std::string_view host, std::uint16_t port,
                                         std::optional<std::chrono::nanoseconds> duration);

enum class H3ConnectionErrorKind : std::uint8_t {
    server_closed,  // the server closed the connection with an HTTP/3 code
    timed_out,      // the transport or the HTTP/3 layer noticed the peer stopped answering
    transport,      // the QUIC transport failed otherwise
    other,          // the HTTP/3 layer's own errors
};

struct H3ConnectionError {
    H3ConnectionErrorKind kind = H3ConnectionErrorKind::other;
    std::uint64_t code = 0;
    std::string text;
};

EngineError describe_h3_connection_error(const H3ConnectionError& error);

enum class H3StreamErrorKind : std::uint8_t {
    reset_by_server,
    connection,
    headers_too_large,
    refused_goaway,
    other,
};

struct H3StreamError {
    H3StreamErrorKind kind = H3StreamErrorKind::other;
    std::uint64_t code = 0;        // reset code
    H3ConnectionError connection;  // for `connection`
    std::uint64_t size = 0;        // for `headers_too_large`
    std::uint64_t limit = max_field_section_size;
    std::string text;  // for `other`
};

EngineError describe_h3_error(const H3StreamError& error);

inline H3StreamError stream_reset_error(std::uint64_t code) {
    H3StreamError e;
    e.kind = H3StreamErrorKind::reset_by_server;
    e.code = code;
    return e;
}
inline H3StreamError stream_connection_error(H3ConnectionError connection) {
    H3StreamError e;
    e.kind = H3StreamErrorKind::connection;
    e.connection = std::move(connection);
    return e;
}
inline H3StreamError stream_other_error(std::string text) {
    H3StreamError e;
    e.text = std::move(text);
    return e;
}
// The server asked this side to stop sending the request body (STOP_SENDING) with `code`.
H3StreamError upload_stopped_error(std::uint64_t code);

// How a request's stream and its connection stand, as the request reads them.
struct H3RequestState {
    std::optional<H3StreamError> stream_error;          // the stream's first error
    std::optional<H3ConnectionError> connection_error;  // the connection's first error
    bool closed = false;                                // the connection is closed
    bool server_closed_no_error = false;                // the server closed it with H3_NO_ERROR
    bool stream_ended = false;                          // the server ended the stream
    std::optional<H3StreamError> upload_error;          // the server stopped the upload before its end went out
};

// The failure a request meets while it waits for its response head, if any. A server that closed
// the connection with H3_NO_ERROR is named as such, like any other close code of the server. An
// upload that failed is what such a request reports, whatever the wait then met (a reset, say).
std::optional<EngineError> head_wait_error(const H3RequestState& state);

// The failure a request meets on a connection that closed before its stream could open.
EngineError closed_before_open_error(const H3RequestState& state);

// The HTTP/3 set-up runs within `budget`, what the connect time-out leaves of itself (at least
// 1 ms): a set-up that `took` longer fails as the handshake time-out, stating the whole time-out.
std::optional<EngineError> h3_setup_timeout(std::string_view host, std::uint16_t port,
                                            std::chrono::milliseconds timeout, std::chrono::nanoseconds budget,
                                            std::chrono::nanoseconds took);

// A TLS 1.3 cipher suite by its code: "TLS13_AES_128_GCM_SHA256" for 0x1301 and so on, or
// "CipherSuite(0x...)" for a code without a name.
std::string h3_cipher_name(std::uint16_t code);

// The name of an HTTP/3, QPACK or datagram error code, or its number.
std::string h3_code_name(std::uint64_t code);

// The transport's words for a QUIC connection close: the transport error's name ("NO_ERROR" to
// "NO_VIABLE_PATH"), "TLS alert <name>" for a TLS alert code 0x100-0x1FF (`alert_name` is TLS's
// name for it; empty gives the alert's number), else the code in hex; then ": " and the reason
// when the peer gave one.
std::string quic_close_text(std::uint64_t code, std::string_view reason, std::string_view alert_name);

// Of two connection attempts' errors, the one worth reporting: tls over protocol over a time-out
// over the rest; on a tie the earlier one.
EngineError pick_connect_error(std::optional<EngineError> kept, EngineError next);

}  // namespace tavrel::engine::http3
