#include "api/testbridge/gate.hpp"

#include <algorithm>
#include <array>
#include <random>

namespace tavrel::api::testbridge {
namespace {

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace

Gate::Gate(std::string token, unsigned short port)
    : token_(std::move(token)), host_("127.0.0.1:" + std::to_string(port)), origin_("http://" + host_) {}

std::string Gate::entry_url() const { return origin_ + "/?token=" + token_; }

std::string Gate::token_cookie() const {
    return std::string(kCookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
}

Verdict Gate::decide(const RequestView& r) const {
    if (r.host != host_) return Verdict::refuse;
    const std::string_view path = target_path(r.target);
    if (r.method == "GET" && path == "/" && !r.websocket_upgrade) {
        if (auto t = query_value(r.target, "token"); t && same_secret(*t, token_)) return Verdict::hand_token;
    }
    const auto cookie = cookie_value(r.cookie, kCookieName);
    if (!cookie || !same_secret(*cookie, token_)) return Verdict::refuse;
    if (path == "/bridge/rpc") {
        const bool ok = r.method == "POST" && r.origin == origin_ && r.bridge_header == "1" && !r.websocket_upgrade;
        return ok ? Verdict::rpc : Verdict::refuse;
    }
    if (path == "/bridge/events")
        return r.method == "GET" && r.websocket_upgrade && r.origin == origin_ ? Verdict::events : Verdict::refuse;
    if (path.starts_with("/bridge/") || r.websocket_upgrade) return Verdict::refuse;
    return r.method == "GET" || r.method == "HEAD" ? Verdict::asset : Verdict::refuse;
}

std::string new_token() {
    std::random_device device;
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const auto word = device();
        for (int shift = 28; shift >= 0; shift -= 4) out += hex[(word >> shift) & 0xF];
    }
    return out;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        if (semi == std::string_view::npos) break;
        header = header.substr(semi + 1);
    }
    return std::nullopt;
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

std::optional<std::filesystem::path> asset_file(const std::filesystem::path& root, std::string_view target) {
    std::string_view path = target_path(target);
    if (path == "/") path = "/index.html";
    if (!path.starts_with('/') || path.find_first_of("%\\") != std::string_view::npos) return std::nullopt;
    std::filesystem::path file = root;
    std::string_view rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        for (const unsigned char c : segment)
            if (c < 0x20 || c == 0x7F) return std::nullopt;
        file /= std::string(segment);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    // A link inside the folder may not lead out of it.
    std::error_code ec;
    const auto real = std::filesystem::canonical(file, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
    const auto [root_end, real_it] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (root_end != root.end()) return std::nullopt;
    return real;
}

std::string_view media_type(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    }};
    const std::string ext = file.extension().string();
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    return "application/octet-stream";
}

}  // namespace tavrel::api::testbridge
