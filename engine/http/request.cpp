#include "engine/http/request.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/url/percent.hpp"
#include "core/version.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::engine::http {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_row(const Headers& rows, std::string_view name) {
    for (const auto& [n, v] : rows)
        if (iequals(n, name)) return true;
    return false;
}

std::string decoded_utf8(std::string_view encoded) { return utf8::lossy(url::percent_decode(encoded)); }

std::string masked(std::string_view text) { return url::mask_password(text); }

// Characters a request target may hold as it goes on the wire.
bool valid_target_chars(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

// The request builder's own checks on an assembled head, with its reasons.
std::expected<RequestHead, std::string> form_request(RequestHead head) {
    if (!is_token(head.method)) return std::unexpected(std::string("invalid HTTP method"));
    if (head.target.empty() || !valid_target_chars(head.target))
        return std::unexpected(std::string("invalid uri character"));
    return head;
}

bool valid_authority(std::string_view a) {
    if (a.empty()) return false;
    for (unsigned char c : a) {
        if (c <= 0x20 || c >= 0x7f) return false;
        if (c == '/' || c == '?' || c == '#' || c == '@' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}')
            return false;
    }
    return true;
}

std::string origin_of(const url::Url& u) {
    return fmt::format("{}://{}:{}", u.scheme, u.host, u.port.value_or(url::default_port(u.scheme).value_or(0)));
}

}  // namespace

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c))) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

bool is_field_value(std::string_view s) {
    return std::ranges::none_of(s, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool has_url_scheme(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return true;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto scheme = text.substr(0, colon);
    if (!is_alpha(scheme[0])) return false;
    for (char c : scheme)
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    if (colon + 1 < text.size() && is_digit(text[colon + 1])) return false;
    if (scheme.find('.') != std::string_view::npos) return false;
    return true;
}

Result<url::Url> parse_http_url(std::string_view text) {
    const auto trimmed = text::trim(text);
    if (trimmed.empty()) return fail(ErrorKind::invalid_request, "URL is empty");
    const std::string input = has_url_scheme(trimmed) ? std::string(trimmed) : "http://" + std::string(trimmed);
    auto parsed = url::parse(input);
    if (!parsed)
        return fail(ErrorKind::invalid_request,
                    fmt::format("Invalid URL '{}': {}", masked(trimmed), url::reason(parsed.error().code)));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return fail(ErrorKind::invalid_request,
                    fmt::format("Unsupported URL scheme '{}' (use http or https)", parsed->scheme));
    if (!parsed->has_host() || parsed->host.empty())
        return fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", masked(trimmed)));
    parsed->fragment.reset();
    return std::move(*parsed);
}

Result<PreparedRequest> prepare_request(const EngineRequest& request) {
    const auto method = text::trim(request.method);
    if (method.empty()) return fail(ErrorKind::invalid_request, "HTTP method is empty");
    if (!is_token(method)) return fail(ErrorKind::invalid_request, fmt::format("Invalid HTTP method '{}'", method));
    auto u = parse_http_url(request.url);
    if (!u) return std::unexpected(u.error());
    PreparedRequest out;
    out.url = std::move(*u);
    out.method = std::string(method);
    for (const auto& [name, value] : request.headers) {
        const auto n = text::trim(name);
        if (n.empty()) continue;
        out.headers.emplace_back(std::string(n), value);
    }
    out.body = request.body;
    out.auth_header_names = request.auth_header_names;
    return out;
}

Headers build_request_headers(const PreparedRequest& request, const ClientOptions& options, CookieJar* jar,
                              const HeaderBuild& how) {
    const auto& in = request.headers;
    const auto& u = request.url;
    Headers out;
    out.reserve(in.size() + 8);
    if (!how.omit_host && !has_row(in, "host"))
        out.emplace_back("Host", u.port ? fmt::format("{}:{}", u.host, *u.port) : u.host);
    for (const auto& row : in) {
        if (iequals(row.name, "content-length") || iequals(row.name, "transfer-encoding")) continue;
        out.push_back(row);
    }
    if (!has_row(in, "authorization") && !u.username.empty())
        out.emplace_back("Authorization", basic_auth_value(decoded_utf8(u.username), decoded_utf8(u.password)));
    if (options.send_default_headers) {
        if (!has_row(in, "user-agent")) out.emplace_back("User-Agent", tavrel::user_agent);
        if (!has_row(in, "accept")) out.emplace_back("Accept", "*/*");
        if (how.accept_compressed && options.decompress && !has_row(in, "accept-encoding"))
            out.emplace_back("Accept-Encoding", "gzip, deflate, br, zstd");
    }
    const auto body = request.body_view();
    if (!body.empty()) out.emplace_back("Content-Length", std::to_string(body.size()));
    else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
        out.emplace_back("Content-Length", "0");
    if (jar) {
        const CookieUrl cu{u.scheme, u.host, u.path};
        if (auto value = jar->cookie_header(cu)) {
            Header* user_row = nullptr;
            for (auto& row : out)
                if (iequals(row.name, "cookie")) {
                    user_row = &row;
                    break;
                }
            if (!user_row) {
                out.emplace_back("Cookie", std::move(*value));
            } else {
                std::vector<std::string> present;
                std::string_view old = user_row->value;
                for (std::size_t start = 0; start <= old.size();) {
                    auto end = old.find(';', start);
                    if (end == std::string_view::npos) end = old.size();
                    auto part = old.substr(start, end - start);
                    part = text::trim(part.substr(0, part.find('=')));
                    if (!part.empty()) present.emplace_back(part);
                    start = end + 1;
                }
                std::string added;
                std::string_view jv = *value;
                for (std::size_t start = 0; start < jv.size();) {
                    auto end = jv.find("; ", start);
                    if (end == std::string_view::npos) end = jv.size();
                    const auto pair = jv.substr(start, end - start);
                    const auto name = pair.substr(0, pair.find('='));
                    if (std::find(present.begin(), present.end(), name) == present.end()) {
                        if (!added.empty()) added += "; ";
                        added.append(pair);
                    }
                    start = end + 2;
                }
                if (!added.empty()) {
                    std::string_view base = text::trim(user_row->value);
                    while (!base.empty() && base.back() == ';') base.remove_suffix(1);
                    user_row->value = base.empty() ? added : fmt::format("{}; {}", base, added);
                }
            }
        }
    }
    if (how.proxy_in_head && how.proxy && how.proxy->username && !has_row(in, "proxy-authorization"))
        out.emplace_back("Proxy-Authorization",
                         basic_auth_value(*how.proxy->username, how.proxy->password.value_or("")));
    return out;
}

std::optional<std::string> host_header_value(const Headers& rows) {
    for (const auto& [n, v] : rows)
        if (iequals(n, "host")) return v;
    return std::nullopt;
}

Result<std::string> build_request_uri(const url::Url& u, bool absolute, const std::optional<std::string>& override_) {
    std::string path = u.path_and_query();
    if (path.empty()) path = "/";
    if (!valid_target_chars(path))
        return fail(ErrorKind::invalid_request, "Invalid request path: invalid uri character");
    if (!absolute) return path;
    if (override_) {
        if (!valid_authority(*override_))
            return fail(ErrorKind::invalid_request,
                        fmt::format("Invalid Host header '{}': invalid uri character", *override_));
        return fmt::format("{}://{}{}", u.scheme, *override_, path);
    }
    const auto authority = u.host_and_port();
    if (!valid_authority(authority))
        return fail(ErrorKind::invalid_request, fmt::format("Invalid URL '{}': invalid authority", masked(u.href())));
    return fmt::format("{}://{}{}", u.scheme, authority, path);
}

Result<RequestHead> build_request_head(std::string method, std::string target, HttpVersion version, Headers rows) {
    RequestHead head{std::move(method), std::move(target), version, {}};
    head.headers.reserve(rows.size());
    const bool multiplexed = version == HttpVersion::http2 || version == HttpVersion::http3;
    for (auto& row : rows) {
        if (multiplexed) {
            static constexpr std::string_view skipped[] = {
                "host", "connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"};
            bool skip = false;
            for (auto s : skipped) skip = skip || iequals(row.name, s);
            if (version == HttpVersion::http3 && iequals(row.name, "te") && !iequals(text::trim(row.value), "trailers"))
                skip = true;
            if (skip) continue;
        }
        if (!is_token(row.name))
            return fail(ErrorKind::invalid_request, fmt::format("Invalid header name '{}'", row.name));
        if (!is_field_value(row.value))
            return fail(ErrorKind::invalid_request,
                        fmt::format("Invalid value for header '{}' (line breaks are not allowed)", row.name));
        head.headers.push_back(std::move(row));
    }
    return request_build_error(form_request(std::move(head)));
}

Result<RequestHead> request_build_error(std::expected<RequestHead, std::string> formed) {
    if (!formed) return fail(ErrorKind::invalid_request, fmt::format("Invalid request: {}", formed.error()));
    return std::move(*formed);
}

Result<PreparedRequest> redirect_request(PreparedRequest prev, std::uint16_t status, std::string_view location) {
    auto next = url::parse(location, &prev.url);
    if (!next)
        return fail(ErrorKind::invalid_request, fmt::format("Invalid redirect location '{}': {}", masked(location),
                                                            url::reason(next.error().code)));
    if (next->scheme != "http" && next->scheme != "https")
        return fail(ErrorKind::invalid_request, fmt::format("Redirect to unsupported URL '{}'", masked(next->href())));
    if (!next->has_host() || next->host.empty())
        return fail(ErrorKind::invalid_request, fmt::format("Redirect to unsupported URL '{}'", masked(next->href())));
    const bool drop_body =
        ((status == 301 || status == 302) && prev.method == "POST") || (status == 303 && prev.method != "HEAD");
    const bool same_origin = origin_of(prev.url) == origin_of(*next);
    if (drop_body) {
        prev.method = "GET";
        prev.body.reset();
    }
    Headers kept;
    for (auto& row : prev.headers) {
        const auto& n = row.name;
        if (drop_body && (iequals(n, "content-type") || iequals(n, "content-encoding"))) continue;
        if (!same_origin) {
            if (iequals(n, "host") || iequals(n, "cookie") || iequals(n, "authorization") ||
                iequals(n, "proxy-authorization"))
                continue;
            bool auth_added = false;
            for (const auto& a : prev.auth_header_names) auth_added = auth_added || iequals(n, a);
            if (auth_added) continue;
        }
        kept.push_back(std::move(row));
    }
    prev.headers = std::move(kept);
    if (!same_origin) prev.auth_header_names.clear();
    next->fragment.reset();
    prev.url = std::move(*next);
    return prev;
}

std::optional<std::string> header_text(const Headers& rows, std::string_view name) {
    for (const auto& [n, v] : rows)
        if (iequals(n, name)) return utf8::lossy(v);
    return std::nullopt;
}

std::vector<std::string> header_values(const Headers& rows, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : rows)
        if (iequals(n, name)) out.push_back(utf8::lossy(v));
    return out;
}

std::string request_target_path(std::string_view pq) {
    if (pq.empty()) return "/";
    if (pq.front() == '*' || pq.front() == '/') return std::string(pq);
    return "/" + std::string(pq);
}

bool asks_to_close(const std::optional<std::string>& value) {
    return value && ascii_lower(*value).find("close") != std::string::npos;
}

Header authorization_header_pair(std::string value) { return {"Authorization", std::move(value)}; }

EngineError http2_not_agreed_error() { return {"Server did not agree to HTTP/2 (ALPN)", ErrorKind::protocol}; }

EngineError ntlm_needs_http1_error() {
    return {"NTLM needs HTTP/1.1: choose HTTP/1.1 or Auto in the request's settings", ErrorKind::invalid_request};
}

}  // namespace tavrel::engine::http
