#include "engine/grpc/status.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/text/base64.hpp"
#include "core/text/percent.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "core/text/case.hpp"

namespace tavrel::engine::grpc {

namespace {

constexpr std::array<std::string_view, 17> code_names = {
    "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED"};

// Headers the protocol sets itself; a metadata entry under one of them is left out.
constexpr std::array<std::string_view, 11> reserved_keys = {"te",
                                                            "upgrade",
                                                            "connection",
                                                            "keep-alive",
                                                            "content-type",
                                                            "grpc-timeout",
                                                            "grpc-encoding",
                                                            "content-length",
                                                            "proxy-connection",
                                                            "transfer-encoding",
                                                            "grpc-accept-encoding"};

constexpr std::uint64_t max_timeout_digits = 99'999'999;

bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool valid_header_value(std::string_view v) {
    for (char c : v)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

std::string grpc_code_name(std::uint32_t code) {
    if (code < code_names.size()) return std::string(code_names[code]);
    return fmt::format("CODE_{}", code);
}

GrpcStatus local_status(std::uint32_t code, std::string message) {
    return GrpcStatus{code, grpc_code_name(code), std::move(message), std::nullopt, true};
}

Result<GrpcTarget> parse_grpc_target(std::string_view text) {
    const auto trimmed = core::text::trim(text);
    if (trimmed.empty()) return http::fail(ErrorKind::invalid_request, "URL is empty (e.g. grpc://localhost:50051)");
    std::string full(trimmed);
    if (full.find("://") == std::string::npos) full = "grpc://" + full;
    // Read the authority and path through the URL parser as http(s), which knows the host forms.
    const auto colon = full.find("://");
    const std::string scheme = core::text::ascii_lower(full.substr(0, colon));
    bool tls = false;
    if (scheme == "grpcs" || scheme == "https") tls = true;
    else if (scheme != "grpc" && scheme != "http") {
        auto parsed = core::url::parse(full);
        if (!parsed)
            return http::fail(ErrorKind::invalid_request,
                              fmt::format("Invalid URL '{}': {}", full, parsed.error().detail));
        return http::fail(
            ErrorKind::invalid_request,
            fmt::format("Unsupported URL scheme '{}' (use grpc://, or grpcs:// for TLS)", parsed->scheme));
    }
    const std::string as_http = (tls ? "https" : "http") + full.substr(colon);
    auto parsed = core::url::parse(as_http);
    if (!parsed)
        return http::fail(ErrorKind::invalid_request, fmt::format("Invalid URL '{}': {}", full, parsed.error().detail));
    if (!parsed->has_host() || parsed->host.empty())
        return http::fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", full));
    GrpcTarget t;
    t.tls = tls;
    t.port = parsed->port.value_or(tls ? 443 : 80);
    t.host = parsed->host;
    if (t.host.size() > 1 && t.host.front() == '[' && t.host.back() == ']')
        t.host = t.host.substr(1, t.host.size() - 2);
    t.authority = fmt::format("{}:{}", parsed->host, t.port);
    t.path_prefix = parsed->path;
    while (!t.path_prefix.empty() && t.path_prefix.back() == '/') t.path_prefix.pop_back();
    return t;
}

std::string grpc_timeout_value(std::uint64_t ms) {
    ms = std::max<std::uint64_t>(ms, 1);
    if (ms <= max_timeout_digits) return fmt::format("{}m", ms);
    const auto s = ms / 1000;
    if (s <= max_timeout_digits) return fmt::format("{}S", s);
    return fmt::format("{}H", std::min(s / 3600, max_timeout_digits));
}

Result<EncodedMetadata> grpc_encode_metadata(const Metadata& metadata, bool send_user_agent,
                                             std::optional<std::uint64_t> timeout_ms) {
    EncodedMetadata out;
    out.headers.push_back({"content-type", "application/grpc"});
    out.headers.push_back({"te", "trailers"});
    bool has_agent = false;
    for (const auto& [k, v] : metadata) has_agent = has_agent || core::text::iequals(k, "user-agent");
    if (send_user_agent && !has_agent) out.headers.push_back({"user-agent", "Tavrel/0.5.1"});
    out.headers.push_back({"grpc-accept-encoding", "gzip"});
    if (timeout_ms) out.headers.push_back({"grpc-timeout", grpc_timeout_value(*timeout_ms)});
    for (const auto& [key, value] : metadata) {
        const std::string k = core::text::ascii_lower(key);
        if (std::find(reserved_keys.begin(), reserved_keys.end(), k) != reserved_keys.end()) continue;
        if (k == "host" || k == ":authority") {
            out.authority = value;
            continue;
        }
        if (k.starts_with(':'))
            return http::fail(ErrorKind::invalid_request, fmt::format("'{}' is a pseudo-header and can't be set", key));
        if (k.empty() || !std::all_of(k.begin(), k.end(), is_token_char))
            return http::fail(ErrorKind::invalid_request, fmt::format("Invalid metadata key '{}'", key));
        if (k.ends_with("-bin")) {
            const auto decoded = core::text::base64_decode(value);
            out.headers.push_back({k, core::text::base64_encode(decoded ? *decoded : value)});
            continue;
        }
        if (!valid_header_value(value))
            return http::fail(ErrorKind::invalid_request,
                              fmt::format("Invalid value for metadata '{}' (line breaks are not allowed)", key));
        for (char c : value) {
            if (c < ' ' || c > '~')
                return http::fail(ErrorKind::invalid_request,
                                  fmt::format("Metadata '{}' may only contain printable ASCII (no line breaks, tabs or "
                                              "accents); binary or other text goes in a key ending in -bin",
                                              key));
        }
        out.headers.push_back({k, value});
    }
    return out;
}

std::optional<GrpcStatus> read_grpc_status(const Headers& headers) {
    const std::string* code_text = nullptr;
    const std::string* message = nullptr;
    const std::string* details = nullptr;
    for (const auto& h : headers) {
        if (core::text::iequals(h.name, "grpc-status")) code_text = &h.value;
        else if (core::text::iequals(h.name, "grpc-message")) message = &h.value;
        else if (core::text::iequals(h.name, "grpc-status-details-bin")) details = &h.value;
    }
    if (!code_text) return std::nullopt;
    std::uint32_t code = 0;
    const auto* b = code_text->data();
    const auto* e = b + code_text->size();
    auto [p, ec] = std::from_chars(b, e, code);
    if (code_text->empty() || ec != std::errc{} || p != e) {
        auto s = local_status(2, fmt::format("Invalid grpc-status '{}' from the server", *code_text));
        return s;
    }
    GrpcStatus s{code, grpc_code_name(code), message ? core::text::percent_decode(*message) : std::string{},
                 std::nullopt, false};
    if (details) {
        // Binary headers may come without their base64 padding.
        std::string padded = *details;
        while (padded.size() % 4 != 0) padded += '=';
        s.details = core::text::base64_decode(padded);
    }
    return s;
}

std::uint16_t http_status_for_grpc_code(std::uint32_t code) {
    constexpr std::uint16_t table[] = {200, 499, 500, 400, 504, 404, 409, 403, 429,
                                       400, 409, 400, 501, 500, 503, 500, 401};
    return code < std::size(table) ? table[code] : 500;
}

std::uint32_t grpc_code_for_http_status(std::uint16_t status) {
    switch (status) {
        case 400: return 13;
        case 401: return 16;
        case 403: return 7;
        case 404: return 12;
        case 429:
        case 502:
        case 503:
        case 504: return 14;
        default: return 2;
    }
}

}  // namespace tavrel::engine::grpc
