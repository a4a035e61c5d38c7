#include "engine/grpc/status.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "core/url/url.hpp"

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

// No control character but the tab.
bool valid_header_value(std::string_view v) {
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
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
    auto invalid = [trimmed](const core::url::UrlError& e) {
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("Invalid URL '{}': {}", trimmed, core::url::reason(e.code)));
    };
    const auto parsed = core::url::parse(full);
    if (!parsed) return invalid(parsed.error());
    bool tls = false;
    if (parsed->scheme == "grpcs" || parsed->scheme == "https") tls = true;
    else if (parsed->scheme != "grpc" && parsed->scheme != "http")
        return http::fail(
            ErrorKind::invalid_request,
            fmt::format("Unsupported URL scheme '{}' (use grpc://, or grpcs:// for TLS)", parsed->scheme));
    if (!parsed->has_host() || parsed->host.empty())
        return http::fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", trimmed));
    // The host, port and path as the http(s) form of the URL reads them, which knows the host forms.
    const auto colon = full.find("://");
    const std::string as_http = (tls ? "https" : "http") + full.substr(colon);
    auto web = core::url::parse(as_http);
    if (!web) return invalid(web.error());
    if (!web->has_host() || web->host.empty())
        return http::fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", trimmed));
    GrpcTarget t;
    t.tls = tls;
    t.port = web->port.value_or(tls ? 443 : 80);
    t.host = web->host;
    if (t.host.size() > 1 && t.host.front() == '[' && t.host.back() == ']')
        t.host = t.host.substr(1, t.host.size() - 2);
    t.authority = fmt::format("{}:{}", web->host, t.port);
    t.path_prefix = web->path;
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

std::optional<std::string> decode_base64_lenient(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool padded = text.find('=') != std::string_view::npos;
    // Standard with its padding; the strict decoder also refuses non-zero bits after the last byte.
    if (auto bytes = core::text::base64_decode(text)) return bytes;
    auto unpadded = [](std::string t) -> std::optional<std::string> {
        if (t.size() % 4 == 1) return std::nullopt;
        while (t.size() % 4 != 0) t += '=';
        return core::text::base64_decode(t);
    };
    if (!padded)
        if (auto bytes = unpadded(std::string(text))) return bytes;
    // The URL-safe alphabet: "-" and "_" where the standard one has "+" and "/".
    if (text.find_first_of("+/") != std::string_view::npos) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    if (auto bytes = core::text::base64_decode(standard)) return bytes;
    if (!padded) return unpadded(std::move(standard));
    return std::nullopt;
}

Result<EncodedMetadata> grpc_encode_metadata(const Metadata& metadata, bool send_user_agent,
                                             std::optional<std::uint64_t> timeout_ms) {
    EncodedMetadata out;
    out.headers.reserve(5 + metadata.size());
    out.headers.push_back({"content-type", "application/grpc"});
    out.headers.push_back({"te", "trailers"});
    bool has_agent = false;
    for (const auto& [k, v] : metadata) has_agent = has_agent || core::text::iequals(core::text::trim(k), "user-agent");
    if (send_user_agent && !has_agent) out.headers.push_back({"user-agent", "Tavrel/0.5.1"});
    out.headers.push_back({"grpc-accept-encoding", "gzip"});
    if (timeout_ms) out.headers.push_back({"grpc-timeout", grpc_timeout_value(*timeout_ms)});
    const auto own = out.headers.size();
    for (const auto& [key, value] : metadata) {
        const auto trimmed = core::text::trim(key);
        if (trimmed.empty()) continue;
        const std::string k = core::text::ascii_lower(trimmed);
        if (std::find(reserved_keys.begin(), reserved_keys.end(), k) != reserved_keys.end()) continue;
        if (k == "host" || k == ":authority") {
            const auto v = core::text::trim(value);
            out.authority = v.empty() ? std::nullopt : std::optional<std::string>(v);
            continue;
        }
        if (k.starts_with(':'))
            return http::fail(ErrorKind::invalid_request,
                              fmt::format("'{}' is a pseudo-header and can't be set", trimmed));
        if (k.ends_with("-bin")) {
            const auto decoded = decode_base64_lenient(core::text::trim(value));
            auto text = core::text::base64_encode(decoded ? *decoded : value);
            while (!text.empty() && text.back() == '=') text.pop_back();
            out.headers.push_back({k, std::move(text)});
            continue;
        }
        for (char c : value) {
            if (c < ' ' || c > '~')
                return http::fail(ErrorKind::invalid_request,
                                  fmt::format("Metadata '{}' may only contain printable ASCII (no line breaks, tabs or "
                                              "accents); binary or other text goes in a key ending in -bin",
                                              trimmed));
        }
        out.headers.push_back({k, value});
    }
    // Only then as HTTP headers: names that are tokens, values without control characters.
    for (std::size_t i = own; i < out.headers.size(); ++i) {
        const auto& h = out.headers[i];
        if (!std::all_of(h.name.begin(), h.name.end(), is_token_char))
            return http::fail(ErrorKind::invalid_request, fmt::format("Invalid metadata key '{}'", h.name));
        if (!valid_header_value(h.value))
            return http::fail(ErrorKind::invalid_request,
                              fmt::format("Invalid value for metadata '{}' (line breaks are not allowed)", h.name));
    }
    return out;
}

namespace {

const std::string* first_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (core::text::iequals(h.name, name)) return &h.value;
    return nullptr;
}

// An unsigned decimal that fits 32 bits, with white space around it and at most one "+" before.
std::optional<std::uint32_t> status_code_of(std::string_view bytes) {
    if (!core::text::is_valid_utf8(bytes)) return std::nullopt;
    auto text = core::text::trim(bytes);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t code = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
    return code;
}

}  // namespace

std::optional<GrpcStatus> grpc_status_from_trailers(const Headers& headers, const SchemaPool* pool) {
    const std::string* code_text = first_header(headers, "grpc-status");
    if (!code_text) return std::nullopt;
    const auto code = status_code_of(*code_text);
    if (!code)
        return local_status(
            2, fmt::format("Invalid grpc-status '{}' from the server", core::text::lossy_utf8(*code_text)));
    const std::string* message = first_header(headers, "grpc-message");
    GrpcStatus s{*code, grpc_code_name(*code),
                 message ? core::text::lossy_utf8(core::text::percent_decode(*message)) : std::string{}, std::nullopt,
                 false};
    if (const std::string* details = first_header(headers, "grpc-status-details-bin"))
        s.details = grpc_status_details_text(*details, pool);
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
