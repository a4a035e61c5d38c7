#pragma once
// The one failure value of the engine's network clients: a message shown to the user unchanged,
// and beside it a kind that callers react to (load-test error counts, course checks, agents).
// The kind is never written into the message.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace tavrel::engine::http {

// The sort of failure; its name (enum_names) is what metrics and checks match on.
enum class ErrorKind : std::uint8_t {
    invalid_request,     // the request cannot be sent as written
    dns,                 // resolving the host failed or gave no address
    connect,             // making the connection failed
    tls,                 // TLS configuration or handshake failed
    proxy,               // the proxy is misconfigured, failed or refused
    timeout,             // a time limit passed
    protocol,            // the peer broke the protocol, or an auth answer could not be made
    io,                  // the connection failed while in use, or a local worker failed
    cancelled,           // the user or the application stopped the request
    too_many_redirects,  // the redirect limit was reached
    not_allowed,         // the target host needs the user's approval first
};
constexpr std::array<std::string_view, 11> enum_names(ErrorKind) {
    return {"invalidRequest",   "dns",       "connect", "tls", "proxy", "timeout", "protocol", "io", "cancelled",
            "tooManyRedirects", "notAllowed"};
}

// The kind as a number for records of other layers that carry it (an error detail's code), and
// back; each kind has its own fixed number, so reordering the enum changes no stored code. An
// unknown number gives none.
std::uint8_t error_kind_code(ErrorKind kind);
std::optional<ErrorKind> error_kind_from_code(std::uint8_t code);

struct EngineError {
    std::string message;  // a whole phrase for the user, quoting their input in single quotes
    ErrorKind kind = ErrorKind::io;
    bool operator==(const EngineError&) const = default;
};

template <class T>
using Result = std::expected<T, EngineError>;

inline std::unexpected<EngineError> fail(ErrorKind kind, std::string message) {
    return std::unexpected(EngineError{std::move(message), kind});
}

// The name under which a kind is reported ("invalidRequest", "timeout", ...).
std::string_view error_kind_name(ErrorKind kind);

// A duration as messages show it: "{n}s" for a whole number of seconds of at least one second,
// otherwise whole milliseconds "{n}ms" (sub-millisecond parts dropped). Never overflows.
std::string duration_text(std::chrono::nanoseconds d);

// "{subject} timed out after {duration}", kind timeout. The subject names the phase
// ("Request", "Connection", "TLS handshake", "DNS lookup for 'host'", ...).
EngineError timeout_error(std::string_view subject, std::chrono::nanoseconds d);

// "Request cancelled", kind cancelled: the user or an agent stopped the send.
EngineError cancelled_error();

// How an HTTP/1.1 or HTTP/2 client connection failed; each has its own short description.
enum class ClientFailure : std::uint8_t {
    incomplete_message,  // "connection closed before message completed"
    parse,               // "invalid HTTP response": the received message is malformed
    channel_closed,      // "channel closed": the connection has ended
    connection,          // "connection error": I/O failed while reading a head
    body_read,           // "error reading a body from connection"
    body_write,          // "error writing a body to connection"
    http2,               // "http2 error"
};

struct ClientError {
    ClientFailure failure = ClientFailure::connection;
    std::vector<std::string> causes;  // what lies under it, outermost first
};

// The failure's short description followed by ": " and each cause; kind timeout when a cause is
// the connection's time-out ("operation timed out"), protocol for a malformed message, else io.
EngineError describe_client_error(ClientError error);

}  // namespace tavrel::engine::http
