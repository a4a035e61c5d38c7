#include "engine/http/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/percent.hpp"
#include "core/url/url.hpp"

namespace tavrel::engine::http {

namespace {

using text::ascii_lower;
using text::iequals;

std::string decoded_utf8(std::string_view encoded) {
    auto raw = url::percent_decode(encoded);
    std::string fixed;
    if (url::replace_invalid_utf8(raw, fixed)) return fixed;
    return raw;
}

// An IPv4 or IPv6 address as 16 bytes and its bit width (32 or 128); none when it is neither.
struct IpBits {
    std::array<unsigned char, 16> bytes{};
    unsigned width = 0;
};
std::optional<IpBits> parse_ip(std::string_view text) {
    std::string s(text);
    IpBits ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
        ip.width = 32;
        return ip;
    }
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.width = 128;
        return ip;
    }
    return std::nullopt;
}

bool prefix_equal(const IpBits& a, const IpBits& b, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned byte = i / 8, shift = 7 - i % 8;
        if (((a.bytes[byte] >> shift) & 1) != ((b.bytes[byte] >> shift) & 1)) return false;
    }
    return true;
}

std::optional<std::uint32_t> parse_prefix(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 0xffffffffu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

bool cidr_matches(std::string pattern, std::string_view host) {
    const auto slash = pattern.find('/');
    std::string addr = pattern.substr(0, slash);
    const std::string_view len = std::string_view(pattern).substr(slash + 1);
    if (addr.find(':') == std::string::npos) {
        auto dots = std::count(addr.begin(), addr.end(), '.');
        for (; dots < 3; ++dots) addr += ".0";
    }
    const auto net = parse_ip(addr);
    const auto h = parse_ip(host);
    const auto bits = parse_prefix(len);
    if (!net || !h || !bits) return false;
    if (net->width != h->width || *bits > net->width) return false;
    return prefix_equal(*net, *h, *bits);
}

// "*" any run (also none), "?" one byte; remembers only the last "*" for backtracking.
bool glob_matches(std::string_view p, std::string_view h) {
    std::size_t pi = 0, hi = 0;
    std::size_t star = std::string_view::npos, mark = 0;
    while (hi < h.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == h[hi])) {
            ++pi, ++hi;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = hi;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            hi = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool is_loopback_literal(std::string_view host) {
    auto ip = parse_ip(host);
    if (!ip) return false;
    if (ip->width == 32) {
        // only the four-part dotted form counts
        if (std::count(host.begin(), host.end(), '.') != 3) return false;
        return ip->bytes[0] == 127;
    }
    for (int i = 0; i < 15; ++i)
        if (ip->bytes[i] != 0) return false;
    return ip->bytes[15] == 1;
}

}  // namespace

std::string_view strip_brackets(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    return host;
}

std::string basic_auth_value(std::string_view user, std::string_view password) {
    std::string plain;
    plain.reserve(user.size() + password.size() + 1);
    plain.append(user).push_back(':');
    plain.append(password);
    return "Basic " + text::base64_encode(plain);
}

std::string proxy_display_text(std::string_view trimmed) {
    const auto at = trimmed.rfind('@');
    if (at == std::string_view::npos) return std::string(trimmed);
    const auto before = trimmed.substr(0, at);
    const auto after = trimmed.substr(at + 1);
    if (const auto sep = before.find("://"); sep != std::string_view::npos)
        return fmt::format("{}://\u2026@{}", before.substr(0, sep), after);
    return fmt::format("\u2026@{}", after);
}

Result<ProxyUrl> parse_proxy_url(std::string_view text) {
    const auto trimmed = text::trim(text);
    const auto display = proxy_display_text(trimmed);
    std::string input(trimmed);
    if (input.find("://") == std::string::npos) input = "http://" + input;
    auto parsed = url::parse(input);
    if (!parsed)
        return fail(ErrorKind::proxy,
                    fmt::format("Invalid proxy URL '{}': {}", display, url::reason(parsed.error().code)));
    if (parsed->scheme != "http")
        return fail(ErrorKind::proxy,
                    fmt::format("Proxy scheme '{}' is not supported; use an http:// proxy", parsed->scheme));
    if (!parsed->has_host() || parsed->host.empty())
        return fail(ErrorKind::proxy, fmt::format("Proxy URL '{}' has no host", display));
    ProxyUrl out;
    out.host = std::string(strip_brackets(parsed->host));
    out.port = parsed->port.value_or(80);
    if (!parsed->username.empty()) out.username = decoded_utf8(parsed->username);
    // The parser drops a bare trailing ":" of the user-info, so look at the text for it: in the
    // authority only (up to the first "/", "\", "?" or "#"), as a "@" of the path is no user-info.
    if (!parsed->password.empty()) {
        out.password = decoded_utf8(parsed->password);
    } else {
        const auto scheme_end = trimmed.find("://");
        auto authority = trimmed.substr(scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
        authority = authority.substr(0, authority.find_first_of("/\\?#"));
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
            out.password = std::string();
    }
    return out;
}

std::vector<std::string> parse_bypass_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == ' ' || text[i] == '\n') {
            const auto piece = text::trim(text.substr(start, i - start));
            if (!piece.empty()) out.emplace_back(piece);
            start = i + 1;
        }
    }
    return out;
}

bool bypass_matches(std::string_view pattern_in, std::string_view host_in) {
    const std::string host = ascii_lower(strip_brackets(host_in));
    std::string p = ascii_lower(text::trim(pattern_in));
    if (p.empty()) return false;
    if (p == "*") return true;
    if (p == "<local>") return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
    if (p.starts_with("http://")) p.erase(0, 7);
    if (p.starts_with("https://")) p.erase(0, 8);
    if (p.find('/') != std::string::npos) return cidr_matches(p, host);
    if (std::count(p.begin(), p.end(), ':') == 1) p.erase(p.find(':'));
    p = std::string(strip_brackets(p));
    if (p.find('*') != std::string::npos) return glob_matches(p, host);
    std::string_view rest = p;
    if (rest.starts_with('.')) rest.remove_prefix(1);
    if (host == rest) return true;
    return host.size() > rest.size() && host.ends_with(rest) && host[host.size() - rest.size() - 1] == '.';
}

std::optional<std::string> env_var_either(const char* upper, const char* lower_name) {
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        std::string s(v);
        if (!url::is_valid_utf8(s)) return std::nullopt;
        return s;
    };
    auto v = read(upper);
    if (!v) v = read(lower_name);
    if (!v || text::is_blank(*v)) return std::nullopt;
    return v;
}

ProxyConfig ProxyConfig::from_env() {
    ProxyConfig cfg;
    const auto common = env_var_either("ALL_PROXY", "all_proxy");
    auto pick = [&](const char* up, const char* lo) -> std::optional<ProxyUrl> {
        auto text = env_var_either(up, lo);
        if (!text) text = common;
        if (!text) return std::nullopt;
        auto parsed = parse_proxy_url(*text);
        if (!parsed) return std::nullopt;
        return *parsed;
    };
    cfg.http = pick("HTTP_PROXY", "http_proxy");
    cfg.https = pick("HTTPS_PROXY", "https_proxy");
    if (!cfg.http && !cfg.https) return {};
    if (auto np = env_var_either("NO_PROXY", "no_proxy")) cfg.bypass = parse_bypass_list(*np);
    return cfg;
}

Result<ProxyConfig> ProxyConfig::from_settings(const workspace::ProxyMode& mode) {
    if (std::holds_alternative<workspace::NoProxy>(mode)) return ProxyConfig{};
    if (std::holds_alternative<workspace::SystemProxy>(mode)) return from_env();
    const auto& manual = std::get<workspace::ManualProxy>(mode);
    if (text::is_blank(manual.url)) return ProxyConfig{};
    auto p = parse_proxy_url(manual.url);
    if (!p) return std::unexpected(p.error());
    ProxyConfig cfg;
    cfg.http = *p;
    cfg.https = *p;
    cfg.bypass = parse_bypass_list(manual.bypass);
    return cfg;
}

const ProxyUrl* ProxyConfig::proxy_for(std::string_view host, bool secure) const {
    const auto& chosen = secure ? https : http;
    if (!chosen) return nullptr;
    const auto stripped = strip_brackets(host);
    if (iequals(stripped, "localhost")) return nullptr;
    if (ascii_lower(stripped).ends_with(".localhost")) return nullptr;
    if (is_loopback_literal(stripped)) return nullptr;
    for (const auto& pattern : bypass)
        if (bypass_matches(pattern, host)) return nullptr;
    return &*chosen;
}

}  // namespace tavrel::engine::http
