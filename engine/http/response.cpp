#include "engine/http/response.hpp"

#include <algorithm>
#include <limits>

#include "engine/http/connection.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::engine::http {

std::string canonical_header_name(std::string_view name) {
    std::string out(name);
    bool first = true;
    for (auto& c : out) {
        if (c == '-') {
            first = true;
            continue;
        }
        if (first && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!first && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        first = false;
    }
    return out;
}

std::string_view standard_reason(std::uint16_t s) {
    switch (s) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

namespace {

// The SameSite attribute as Set-Cookie spells it.
std::string_view same_site_name(SameSite s) {
    switch (s) {
        case SameSite::strict: return "Strict";
        case SameSite::lax: return "Lax";
        case SameSite::none: return "None";
    }
    return "None";
}

}  // namespace

std::string_view version_text(HttpVersion v) {
    switch (v) {
        case HttpVersion::http09: return "HTTP/0.9";
        case HttpVersion::http10: return "HTTP/1.0";
        case HttpVersion::http11: return "HTTP/1.1";
        case HttpVersion::http2: return "HTTP/2";
        case HttpVersion::http3: return "HTTP/3";
        default: return "HTTP";
    }
}

std::vector<CookieInfo> parse_response_cookies(const std::vector<std::string>& values, const url::Url& final_url,
                                               CookieTime now) {
    std::vector<CookieInfo> out;
    for (const auto& v : values) {
        auto c = parse_set_cookie(v, now);
        if (!c) continue;
        CookieInfo info;
        info.name = std::move(c->name);
        info.value = std::move(c->value);
        if (c->domain_text) {
            std::string_view d = *c->domain_text;
            while (!d.empty() && d.front() == '.') d.remove_prefix(1);
            info.domain = std::string(d);
        } else {
            info.domain = final_url.host;
        }
        info.path = c->path.value_or("/");
        // Max-Age counts from now (zero or less: now), at the latest the last instant of 9999.
        if (c->max_age) {
            constexpr CookieTime latest{253402300799, 999'999'999};  // 9999-12-31T23:59:59.999999999Z
            const bool beyond = *c->max_age > latest.seconds - now.seconds;
            info.expires = rfc3339_text(beyond ? latest : CookieTime{now.seconds + *c->max_age, now.nanos});
        } else if (c->expires) {
            info.expires = rfc3339_text(*c->expires);
        }
        info.secure = c->secure;
        info.http_only = c->http_only;
        if (c->same_site) info.same_site = std::string(same_site_name(*c->same_site));
        out.push_back(std::move(info));
    }
    return out;
}

ResponseHead build_response_head(const RawResponseHead& raw, std::string final_url, std::vector<RedirectHop> redirects,
                                 ConnectionFacts connection, std::optional<TlsFacts> tls) {
    ResponseHead h;
    h.status = raw.status;
    h.status_text = raw.reason ? utf8::lossy(*raw.reason) : std::string(standard_reason(raw.status));
    h.http_version = std::string(version_text(raw.version));
    // Names in order of first appearance, each with all its values in arrival order: a row not
    // yet taken starts its name's group, which takes every later row of that name.
    const auto& rows = raw.headers;
    std::vector<bool> taken(rows.size(), false);
    h.headers.reserve(rows.size());
    auto add = [&h](const Header& row) {
        h.headers.emplace_back(canonical_header_name(row.name), utf8::lossy(row.value));
        h.headers_size += h.headers.back().name.size() + h.headers.back().value.size() + 4;
    };
    bool set_cookie = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (taken[i]) continue;
        add(rows[i]);
        set_cookie = set_cookie || iequals(rows[i].name, "set-cookie");
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (!taken[j] && iequals(rows[j].name, rows[i].name)) {
                taken[j] = true;
                add(rows[j]);
            }
    }
    // Without a Set-Cookie row the list is empty whether the URL parses or not.
    if (set_cookie)
        if (auto u = url::parse(final_url))
            h.cookies = parse_response_cookies(header_values(raw.headers, "set-cookie"), *u,
                                               CookieTime::from(std::chrono::system_clock::now()));
    h.url = std::move(final_url);
    h.redirects = std::move(redirects);
    h.connection = std::move(connection);
    h.tls = std::move(tls);
    return h;
}

core::Task<Result<std::optional<std::size_t>>> BodyStream::take_chunk(std::string* out, std::size_t keep) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return std::optional<std::size_t>{};
    const auto kept = std::min(keep, (*chunk)->size());
    detail::reserve_body(*out, kept, keep);
    out->append(**chunk, 0, kept);
    co_return std::optional<std::size_t>((*chunk)->size());
}

core::Task<Result<bool>> BodyStream::append_to(std::string* out, std::size_t max) {
    if (held_.empty()) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk) co_return false;
        held_ = std::move(**chunk);
    }
    const auto n = std::min(max, held_.size());
    out->append(held_, 0, n);
    held_.erase(0, n);
    co_return true;
}

}  // namespace tavrel::engine::http

TAVREL_RECORD_INSTANTIATE(tavrel::engine::http::RedirectHop)
