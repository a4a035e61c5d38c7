#include "engine/http/error.hpp"

#include <fmt/format.h>

namespace tavrel::engine::http {

std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::invalid_request: return "invalidRequest";
        case ErrorKind::dns: return "dns";
        case ErrorKind::connect: return "connect";
        case ErrorKind::tls: return "tls";
        case ErrorKind::proxy: return "proxy";
        case ErrorKind::timeout: return "timeout";
        case ErrorKind::protocol: return "protocol";
        case ErrorKind::io: return "io";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::too_many_redirects: return "tooManyRedirects";
        case ErrorKind::not_allowed: return "notAllowed";
    }
    return {};
}

namespace {
// The fixed number of every kind; the one table both directions read.
struct KindCode {
    ErrorKind kind;
    std::uint8_t code;
};
constexpr KindCode kind_codes[] = {
    {ErrorKind::invalid_request, 0}, {ErrorKind::dns, 1},
    {ErrorKind::connect, 2},         {ErrorKind::tls, 3},
    {ErrorKind::proxy, 4},           {ErrorKind::timeout, 5},
    {ErrorKind::protocol, 6},        {ErrorKind::io, 7},
    {ErrorKind::cancelled, 8},       {ErrorKind::too_many_redirects, 9},
    {ErrorKind::not_allowed, 10},
};
}  // namespace

std::uint8_t error_kind_code(ErrorKind kind) {
    for (const auto& k : kind_codes)
        if (k.kind == kind) return k.code;
    return error_kind_code(ErrorKind::io);
}

std::optional<ErrorKind> error_kind_from_code(std::uint8_t code) {
    for (const auto& k : kind_codes)
        if (k.code == code) return k.kind;
    return std::nullopt;
}

std::string duration_text(std::chrono::nanoseconds d) {
    // nanoseconds / 1e6 fits any 64-bit count, so whole milliseconds cannot overflow.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms >= 1000 && ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return fmt::format("{}ms", ms);
}

EngineError timeout_error(std::string_view subject, std::chrono::nanoseconds d) {
    return {fmt::format("{} timed out after {}", subject, duration_text(d)), ErrorKind::timeout};
}

EngineError cancelled_error() { return {"Request cancelled", ErrorKind::cancelled}; }

namespace {
constexpr std::string_view client_timed_out = "operation timed out";

std::string_view client_failure_text(ClientFailure failure) {
    switch (failure) {
        case ClientFailure::incomplete_message: return "connection closed before message completed";
        case ClientFailure::parse: return "invalid HTTP response";
        case ClientFailure::channel_closed: return "channel closed";
        case ClientFailure::connection: return "connection error";
        case ClientFailure::body_read: return "error reading a body from connection";
        case ClientFailure::body_write: return "error writing a body to connection";
        case ClientFailure::http2: return "http2 error";
    }
    return "connection error";
}
}  // namespace

EngineError describe_client_error(ClientError error) {
    std::string message(client_failure_text(error.failure));
    bool timed_out = false;
    for (const auto& cause : error.causes) {
        message += ": ";
        message += cause;
        timed_out = timed_out || cause == client_timed_out;
    }
    const auto kind = timed_out                               ? ErrorKind::timeout
                      : error.failure == ClientFailure::parse ? ErrorKind::protocol
                                                              : ErrorKind::io;
    return {std::move(message), kind};
}

}  // namespace tavrel::engine::http
