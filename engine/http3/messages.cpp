#include "engine/http3/messages.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "engine/http/tls.hpp"

namespace tavrel::engine::http3 {

namespace {

// TLS alerts travel in QUIC as the codes 0x100 + alert.
constexpr std::uint64_t crypto_error_first = 0x100;
constexpr std::uint64_t crypto_error_last = 0x1ff;
constexpr std::uint64_t alert_bad_certificate = 0x12a;
constexpr std::uint64_t alert_certificate_required = 0x174;
constexpr std::uint64_t alert_no_application_protocol = 0x178;

bool is_crypto_code(std::uint64_t code) { return code >= crypto_error_first && code <= crypto_error_last; }

std::string attempt_label(std::string_view host, std::string_view socket_address) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(std::string(host), ec);
    if (!ec) return std::string(socket_address);
    return fmt::format("{} ({})", host, socket_address);
}

int weight(const EngineError& e) {
    switch (e.kind) {
        case ErrorKind::tls: return 3;
        case ErrorKind::protocol: return 2;
        case ErrorKind::connect: return e.message.find("timed out") != std::string::npos ? 1 : 0;
        default: return 0;
    }
}

}  // namespace

EngineError describe_quic_connect_error(const HandshakeFailure& f, std::string_view host, std::uint16_t port,
                                        std::string_view socket_address) {
    const auto label = attempt_label(host, socket_address);
    using K = HandshakeFailureKind;
    switch (f.kind) {
        case K::version_negotiation:
            return {fmt::format("{} does not support QUIC version 1", label), ErrorKind::protocol};
        case K::local_transport:
            if (is_crypto_code(f.code)) return http::tls_failure_message(f.text, host);
            return {fmt::format("QUIC handshake with {} failed: {}", label, f.text), ErrorKind::protocol};
        case K::local_tls: return http::tls_failure_message(f.text, host);
        case K::server_transport: {
            if (f.code == alert_no_application_protocol)
                return {fmt::format("{} speaks QUIC but not HTTP/3: it refused ALPN \"h3\"", label),
                        ErrorKind::protocol};
            if (!is_crypto_code(f.code))
                return {fmt::format("{} closed the QUIC connection during the handshake: {}", label, f.text),
                        ErrorKind::connect};
            const std::string_view hint =
                f.code == alert_bad_certificate || f.code == alert_certificate_required
                    ? " The server may require a client certificate (Settings > Certificates)."
                    : "";
            return {fmt::format("TLS handshake with {} failed: the server rejected it ({}).{}", host, f.text, hint),
                    ErrorKind::tls};
        }
        case K::server_application:
            return {fmt::format("{} closed the connection during the handshake: {}", label, f.text),
                    ErrorKind::protocol};
        case K::stateless_reset: return {fmt::format("{} reset the QUIC connection", label), ErrorKind::connect};
        case K::idle_timeout: return quic_handshake_timeout_error(host, port, std::nullopt);
        case K::other: break;
    }
    return {fmt::format("QUIC connection to {} failed: {}", label, f.text), ErrorKind::connect};
}

EngineError quic_handshake_timeout_error(std::string_view host, std::uint16_t port,
                                         std::optional<std::chrono::nanoseconds> duration) {
    const auto address = host.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", host, port)
                                                                  : fmt::format("{}:{}", host, port);
    std::string after;
    if (duration) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count();
        after = ms >= 1000 && ms % 1000 == 0 ? fmt::format(" after {}s", ms / 1000) : fmt::format(" after {}ms", ms);
    }
    return {fmt::format("QUIC handshake with {} timed out{}: no reply over UDP. Is UDP port {} blocked by a firewall "
                        "or VPN, or does the server not support HTTP/3?",
                        address, after, port),
            ErrorKind::connect};
}

std::optional<EngineError> h3_setup_timeout(std::string_view host, std::uint16_t port,
                                            std::chrono::milliseconds timeout, std::chrono::nanoseconds budget,
                                            std::chrono::nanoseconds took) {
    if (took <= budget) return std::nullopt;
    return quic_handshake_timeout_error(host, port, timeout);
}

std::string h3_cipher_name(std::uint16_t code) {
    switch (code) {
        case 0x1301: return "TLS13_AES_128_GCM_SHA256";
        case 0x1302: return "TLS13_AES_256_GCM_SHA384";
        case 0x1303: return "TLS13_CHACHA20_POLY1305_SHA256";
        case 0x1304: return "TLS13_AES_128_CCM_SHA256";
        case 0x1305: return "TLS13_AES_128_CCM_8_SHA256";
        default: return fmt::format("CipherSuite(0x{:04x})", code);
    }
}

EngineError describe_h3_connection_error(const H3ConnectionError& e) {
    switch (e.kind) {
        case H3ConnectionErrorKind::server_closed:
            return {fmt::format("The server closed the HTTP/3 connection ({})", h3_code_name(e.code)),
                    ErrorKind::protocol};
        case H3ConnectionErrorKind::timed_out:
            return {"The HTTP/3 connection timed out (the server stopped answering)", ErrorKind::timeout};
        case H3ConnectionErrorKind::transport:
            return {fmt::format("HTTP/3 connection lost: {}", e.text), ErrorKind::io};
        case H3ConnectionErrorKind::other: break;
    }
    return {fmt::format("HTTP/3 connection error: {}", e.text), ErrorKind::protocol};
}

EngineError describe_h3_error(const H3StreamError& e) {
    switch (e.kind) {
        case H3StreamErrorKind::reset_by_server:
            return {fmt::format("The server reset the request stream ({})", h3_code_name(e.code)), ErrorKind::io};
        case H3StreamErrorKind::connection: return describe_h3_connection_error(e.connection);
        case H3StreamErrorKind::headers_too_large:
            return {fmt::format("Response headers are too large ({} bytes; the limit is {})", e.size, e.limit),
                    ErrorKind::protocol};
        case H3StreamErrorKind::refused_goaway:
            return {"The server is shutting the connection down and refused the request", ErrorKind::io};
        case H3StreamErrorKind::other: break;
    }
    return {fmt::format("HTTP/3 error: {}", e.text), ErrorKind::protocol};
}

namespace {

// A close with H3_NO_ERROR records no connection error, so that a body being read simply ends.
H3ConnectionError no_error_close() { return {H3ConnectionErrorKind::server_closed, 0x100, {}}; }

// What the wait for the head met, the upload aside.
std::optional<EngineError> head_wait_failure(const H3RequestState& s) {
    if (s.stream_error) return describe_h3_error(*s.stream_error);
    if (s.connection_error) return describe_h3_error(stream_connection_error(*s.connection_error));
    // A stream that the server ended had ended before the close.
    if (s.closed && s.server_closed_no_error && !s.stream_ended)
        return describe_h3_error(stream_connection_error(no_error_close()));
    if (s.closed || s.stream_ended)
        return describe_h3_error(stream_other_error("the stream ended before the response head"));
    return std::nullopt;
}

}  // namespace

H3StreamError upload_stopped_error(std::uint64_t code) {
    return stream_other_error(fmt::format("the server stopped the upload ({})", h3_code_name(code)));
}

std::optional<EngineError> head_wait_error(const H3RequestState& s) {
    auto e = head_wait_failure(s);
    if (e && s.upload_error) return describe_h3_error(*s.upload_error);
    return e;
}

EngineError closed_before_open_error(const H3RequestState& s) {
    if (s.connection_error) return describe_h3_error(stream_connection_error(*s.connection_error));
    if (s.server_closed_no_error) return describe_h3_error(stream_connection_error(no_error_close()));
    return describe_h3_error(stream_connection_error({H3ConnectionErrorKind::transport, 0, "closed"}));
}

std::string h3_code_name(std::uint64_t code) {
    static constexpr std::string_view h3_names[] = {
        "H3_NO_ERROR",
        "H3_GENERAL_PROTOCOL_ERROR",
        "H3_INTERNAL_ERROR",
        "H3_STREAM_CREATION_ERROR",
        "H3_CLOSED_CRITICAL_STREAM",
        "H3_FRAME_UNEXPECTED",
        "H3_FRAME_ERROR",
        "H3_EXCESSIVE_LOAD",
        "H3_ID_ERROR",
        "H3_SETTINGS_ERROR",
        "H3_MISSING_SETTINGS",
        "H3_REQUEST_REJECTED",
        "H3_REQUEST_CANCELLED",
        "H3_REQUEST_INCOMPLETE",
        "H3_MESSAGE_ERROR",
        "H3_CONNECT_ERROR",
        "H3_VERSION_FALLBACK",
    };
    static constexpr std::string_view qpack_names[] = {"QPACK_DECOMPRESSION_FAILED", "QPACK_ENCODER_STREAM_ERROR",
                                                       "QPACK_DECODER_STREAM_ERROR"};
    if (code >= 0x100 && code < 0x100 + std::size(h3_names)) return std::string(h3_names[code - 0x100]);
    if (code >= 0x200 && code < 0x200 + std::size(qpack_names)) return std::string(qpack_names[code - 0x200]);
    if (code == 0x33) return "H3_DATAGRAM_ERROR";
    return std::to_string(code);
}

std::string quic_close_text(std::uint64_t code, std::string_view reason, std::string_view alert_name) {
    static constexpr std::string_view names[] = {"NO_ERROR",
                                                 "INTERNAL_ERROR",
                                                 "CONNECTION_REFUSED",
                                                 "FLOW_CONTROL_ERROR",
                                                 "STREAM_LIMIT_ERROR",
                                                 "STREAM_STATE_ERROR",
                                                 "FINAL_SIZE_ERROR",
                                                 "FRAME_ENCODING_ERROR",
                                                 "TRANSPORT_PARAMETER_ERROR",
                                                 "CONNECTION_ID_LIMIT_ERROR",
                                                 "PROTOCOL_VIOLATION",
                                                 "INVALID_TOKEN",
                                                 "APPLICATION_ERROR",
                                                 "CRYPTO_BUFFER_EXCEEDED",
                                                 "KEY_UPDATE_ERROR",
                                                 "AEAD_LIMIT_REACHED",
                                                 "NO_VIABLE_PATH"};
    std::string name;
    if (code < std::size(names)) name = names[code];
    else if (code >= 0x100 && code <= 0x1ff)
        name = fmt::format("TLS alert {}", alert_name.empty() ? std::to_string(code & 0xff) : std::string(alert_name));
    else name = fmt::format("0x{:x}", code);
    return reason.empty() ? name : fmt::format("{}: {}", name, reason);
}

EngineError pick_connect_error(std::optional<EngineError> kept, EngineError next) {
    if (!kept) return next;
    return weight(next) > weight(*kept) ? next : std::move(*kept);
}

}  // namespace tavrel::engine::http3
