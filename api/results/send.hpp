#pragma once
// What a sent request reports: `SendResult` ("http.send") with the response head, the request as
// sent, the redirects, the TLS facts, the timing, the display form of the body and the script
// results; and what opening a live connection reports (`ConnectionInfo`, `HandshakeResult`).
// Keys in declaration order; an absent value is null unless a field says it is left out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/results/rows.hpp"
#include "core/record/record.hpp"
#include "engine/http/timing.hpp"

namespace tavrel::api::results {

// The phases of an exchange in milliseconds: the HTTP client's own record.
using Timing = engine::http::Timing;

struct PeerCertificate {
    std::string subject;
    std::string issuer;
    std::string not_before;
    std::string not_after;
    std::vector<std::string> subject_alt_names;
    std::string serial;

    static constexpr std::string_view record_name = "PeerCertificate";
    static constexpr auto fields() {
        using P = PeerCertificate;
        return std::tuple{rec::field("subject", &P::subject),
                          rec::field("issuer", &P::issuer),
                          rec::field("notBefore", &P::not_before),
                          rec::field("notAfter", &P::not_after),
                          rec::field("subjectAltNames", &P::subject_alt_names),
                          rec::field("serial", &P::serial)};
    }
    bool operator==(const PeerCertificate&) const = default;
};

// The TLS facts of a connection; a record holding them writes null where there was no TLS.
struct TlsFacts {
    std::string version;  // "TLS 1.2", "TLS 1.3" or "unknown"
    std::string cipher;
    std::optional<std::string> alpn;
    std::optional<PeerCertificate> certificate;

    static constexpr std::string_view record_name = "TlsFacts";
    static constexpr auto fields() {
        using T = TlsFacts;
        return std::tuple{rec::field("version", &T::version), rec::field("cipher", &T::cipher),
                          rec::field("alpn", &T::alpn), rec::field("certificate", &T::certificate)};
    }
    bool operator==(const TlsFacts&) const = default;
};

// A redirect that was followed: its status, the request that received it and its Location.
struct RedirectHop {
    std::uint16_t status = 0;
    std::string method;
    std::string url;
    std::string location;

    static constexpr std::string_view record_name = "RedirectHop";
    static constexpr auto fields() {
        using R = RedirectHop;
        return std::tuple{rec::field("status", &R::status), rec::field("method", &R::method),
                          rec::field("url", &R::url), rec::field("location", &R::location)};
    }
    bool operator==(const RedirectHop&) const = default;
};

// The request as it went out.
struct SentRequest {
    std::string method;
    std::string url;
    std::string http_version;
    std::vector<HeaderField> headers;
    std::uint64_t body_size = 0;
    std::optional<std::string> proxy;  // null when sent directly

    static constexpr std::string_view record_name = "SentRequest";
    static constexpr auto fields() {
        using S = SentRequest;
        return std::tuple{rec::field("method", &S::method),
                          rec::field("url", &S::url),
                          rec::field("httpVersion", &S::http_version),
                          rec::field("headers", &S::headers),
                          rec::field("bodySize", &S::body_size),
                          rec::field("proxy", &S::proxy)};
    }
    bool operator==(const SentRequest&) const = default;
};

// The head of the final response and the facts of the exchange.
struct ResponseHead {
    std::uint16_t status = 0;
    std::string status_text;
    std::string http_version;
    std::vector<HeaderField> headers;  // one pair per value of a repeated header
    std::string url;
    std::optional<std::string> remote_addr;
    std::optional<TlsFacts> tls;
    std::vector<RedirectHop> redirects;
    SentRequest request;
    std::uint64_t headers_size = 0;
    std::vector<CookieInfo> cookies;

    static constexpr std::string_view record_name = "ResponseHead";
    static constexpr auto fields() {
        using R = ResponseHead;
        return std::tuple{rec::field("status", &R::status),
                          rec::field("statusText", &R::status_text),
                          rec::field("httpVersion", &R::http_version),
                          rec::field("headers", &R::headers),
                          rec::field("url", &R::url),
                          rec::field("remoteAddr", &R::remote_addr),
                          rec::field("tls", &R::tls),
                          rec::field("redirects", &R::redirects),
                          rec::field("request", &R::request),
                          rec::field("headersSize", &R::headers_size),
                          rec::field("cookies", &R::cookies)};
    }
    bool operator==(const ResponseHead&) const = default;
};

// How a response body is shown.
enum class BodyKind : std::uint8_t { text, image, binary };
constexpr std::array<std::string_view, 3> enum_names(BodyKind) { return {"text", "image", "binary"}; }

// The display form of a response body, already cut to what can be shown: at most 10 MiB of
// text, the Base64 of an image of at most 8 MiB, or of the first 64 KiB of other bytes.
struct ResponseBody {
    BodyKind kind = BodyKind::text;
    std::optional<std::string> content_type;
    std::uint64_t size = 0;  // after content decoding
    std::optional<std::string> text;
    std::optional<std::string> pretty;
    std::optional<std::string> base64;
    bool display_truncated = false;
    bool download_truncated = false;
    std::optional<std::string> decode_warning;

    static constexpr std::string_view record_name = "ResponseBody";
    static constexpr auto fields() {
        using B = ResponseBody;
        return std::tuple{rec::field("kind", &B::kind),
                          rec::field("contentType", &B::content_type),
                          rec::field("size", &B::size),
                          rec::field("text", &B::text),
                          rec::field("pretty", &B::pretty),
                          rec::field("base64", &B::base64),
                          rec::field("displayTruncated", &B::display_truncated),
                          rec::field("downloadTruncated", &B::download_truncated),
                          rec::field("decodeWarning", &B::decode_warning)};
    }
    bool operator==(const ResponseBody&) const = default;
};

// The level of a script's console line; `log` is the default.
enum class LogLevel : std::uint8_t { log, info, warn, error, debug };
constexpr std::array<std::string_view, 5> enum_names(LogLevel) { return {"log", "info", "warn", "error", "debug"}; }

struct ConsoleEntry {
    LogLevel level = LogLevel::log;
    std::string message;

    static constexpr std::string_view record_name = "ConsoleEntry";
    static constexpr auto fields() {
        return std::tuple{rec::field("level", &ConsoleEntry::level), rec::field("message", &ConsoleEntry::message)};
    }
    bool operator==(const ConsoleEntry&) const = default;
};

// Where a value a script set is kept (on this computer): the active environment, the collection's
// variables or the globals.
enum class ValueScope : std::uint8_t { environment, collection, globals };
constexpr std::array<std::string_view, 3> enum_names(ValueScope) { return {"environment", "collection", "globals"}; }

// A value the scripts of a send set, as it is kept once the send is over; `value` none: unset.
// The value of a variable marked secret is never carried: it reads "••••••", with `secret`.
struct SetVariable {
    ValueScope scope = ValueScope::environment;
    std::string key;
    std::optional<std::string> value;
    bool secret = false;

    static constexpr std::string_view record_name = "SetVariable";
    static constexpr auto fields() {
        using V = SetVariable;
        return std::tuple{rec::field("scope", &V::scope), rec::field("key", &V::key), rec::field("value", &V::value),
                          rec::field("secret", &V::secret, rec::Omit::when_default)};
    }
    bool operator==(const SetVariable&) const = default;
};

// The outcome of a request's scripts; "visualization" is left out when no script set one.
struct ScriptResults {
    std::vector<TestResult> tests;
    std::vector<ConsoleEntry> console;
    std::vector<ScriptError> errors;
    std::optional<std::string> visualization;

    static constexpr std::string_view record_name = "ScriptResults";
    static constexpr auto fields() {
        using S = ScriptResults;
        return std::tuple{rec::field("tests", &S::tests), rec::field("console", &S::console),
                          rec::field("errors", &S::errors),
                          rec::field("visualization", &S::visualization, rec::Omit::when_default)};
    }
    bool operator==(const ScriptResults&) const = default;
};

// The result of "http.send". "scripts" is left out when the send reports no script results.
struct SendResult {
    std::string response_id;  // the response store's key: "response.text" and others take it back
    ResponseHead meta;
    Timing timing;
    ResponseBody body;
    std::uint64_t body_wire_size = 0;
    std::vector<std::string> unresolved;
    std::optional<ScriptResults> scripts;

    static constexpr std::string_view record_name = "SendResult";
    static constexpr auto fields() {
        using S = SendResult;
        return std::tuple{rec::field("responseId", &S::response_id),
                          rec::field("meta", &S::meta),
                          rec::field("timing", &S::timing),
                          rec::field("body", &S::body),
                          rec::field("bodyWireSize", &S::body_wire_size),
                          rec::field("unresolved", &S::unresolved),
                          rec::field("scripts", &S::scripts, rec::Omit::when_default)};
    }
    bool operator==(const SendResult&) const = default;
};

// The facts of a connection opened without an HTTP exchange (TCP, UDP, MQTT, Socket.IO).
struct ConnectionInfo {
    std::string protocol;
    std::optional<std::string> remote_addr;
    std::optional<std::string> local_addr;
    std::optional<TlsFacts> tls;
    Timing timing;

    static constexpr std::string_view record_name = "ConnectionInfo";
    static constexpr auto fields() {
        using C = ConnectionInfo;
        return std::tuple{rec::field("protocol", &C::protocol), rec::field("remoteAddr", &C::remote_addr),
                          rec::field("localAddr", &C::local_addr), rec::field("tls", &C::tls),
                          rec::field("timing", &C::timing)};
    }
    bool operator==(const ConnectionInfo&) const = default;
};

// The result of "ws.connect" and "sse.connect": the opening exchange.
struct HandshakeResult {
    ResponseHead meta;
    Timing timing;
    std::vector<std::string> unresolved;

    static constexpr std::string_view record_name = "HandshakeResult";
    static constexpr auto fields() {
        using H = HandshakeResult;
        return std::tuple{rec::field("meta", &H::meta), rec::field("timing", &H::timing),
                          rec::field("unresolved", &H::unresolved)};
    }
    bool operator==(const HandshakeResult&) const = default;
};

// The result of "socket.connect".
struct SocketConnectResult {
    ConnectionInfo opened;
    std::vector<std::string> unresolved;

    static constexpr std::string_view record_name = "SocketConnectResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("opened", &SocketConnectResult::opened),
                          rec::field("unresolved", &SocketConnectResult::unresolved)};
    }
    bool operator==(const SocketConnectResult&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::PeerCertificate)
TAVREL_RECORD_EXTERN(tavrel::api::results::TlsFacts)
TAVREL_RECORD_EXTERN(tavrel::api::results::RedirectHop)
TAVREL_RECORD_EXTERN(tavrel::api::results::SentRequest)
TAVREL_RECORD_EXTERN(tavrel::api::results::ResponseHead)
TAVREL_RECORD_EXTERN(tavrel::api::results::ResponseBody)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleEntry)
TAVREL_RECORD_EXTERN(tavrel::api::results::SetVariable)
TAVREL_RECORD_EXTERN(tavrel::api::results::ScriptResults)
TAVREL_RECORD_EXTERN(tavrel::api::results::SendResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConnectionInfo)
TAVREL_RECORD_EXTERN(tavrel::api::results::HandshakeResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::SocketConnectResult)
