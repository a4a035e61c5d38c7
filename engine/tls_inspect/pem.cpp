#include "engine/tls_inspect/pem.hpp"

#include "core/text/utf8.hpp"

namespace tavrel::engine::tls_inspect {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The line starting at `pos` without its line ending, and the start of the next line.
std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next) {
    const auto end = text.find('\n', pos);
    next = end == std::string_view::npos ? text.size() : end + 1;
    auto line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

bool valid_utf8(std::string_view s) { return core::text::is_valid_utf8(s); }

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;  // data after padding
            v[k] = sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
        // Non-canonical padding bits are refused, as strict decoders do.
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
    }
    return out;
}

std::string base64_encode(std::string_view b) {
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(b[i]) << 16) | (static_cast<unsigned char>(b[i + 1]) << 8) |
                           static_cast<unsigned char>(b[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (const auto rest = b.size() - i) {
        unsigned n = static_cast<unsigned char>(b[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(b[i + 1]) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::variant<PemBlock, PemError>> next_pem_block(std::string_view text, std::size_t& pos) {
    constexpr std::string_view begin = "-----BEGIN ";
    constexpr std::string_view end = "-----END ";
    // Skip lines until one starts a block.
    std::size_t next = pos;
    std::string_view line;
    while (true) {
        if (pos >= text.size()) return std::nullopt;
        line = line_at(text, pos, next);
        if (line.starts_with(begin)) break;
        pos = next;
    }
    pos = next;
    if (!valid_utf8(line)) return PemError{"IO error: stream did not contain valid UTF-8"};
    const auto rest = line.substr(begin.size());
    const auto close = rest.find("-----");
    if (close == std::string_view::npos) return PemError{"invalid header"};
    PemBlock block;
    block.label = std::string(rest.substr(0, rest.find('-')));
    std::string body;
    while (true) {
        if (pos >= text.size()) return PemError{"incomplete PEM"};
        line = line_at(text, pos, next);
        pos = next;
        if (!valid_utf8(line)) return PemError{"IO error: stream did not contain valid UTF-8"};
        if (line.starts_with(end)) break;
        body += trim_end(line);
    }
    auto der = base64_decode(body);
    if (!der) return PemError{"base64 decode error"};
    block.der = std::move(*der);
    return block;
}

}  // namespace tavrel::engine::tls_inspect
