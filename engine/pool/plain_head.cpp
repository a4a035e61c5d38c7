#include "engine/pool/plain_head.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>

namespace tavrel::engine::pool {

namespace {

// What a byte may be in a head of the plain form: part of a field name (RFC 9110's tchar), and
// part of a reason or a value (visible ASCII, space and tab; other bytes leave the head to Beast).
constexpr unsigned char plain_name_byte = 1, plain_text_byte = 2;
constexpr auto plain_head_bytes = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0x20; c <= 0x7e; ++c) t[c] = plain_text_byte;
    t['\t'] = plain_text_byte;
    for (int c = '0'; c <= '9'; ++c) t[c] |= plain_name_byte;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= plain_name_byte, t[c - 32] |= plain_name_byte;
    for (const char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] |= plain_name_byte;
    return t;
}();

bool plain_byte(char c, unsigned char kind) { return (plain_head_bytes[static_cast<unsigned char>(c)] & kind) != 0; }

constexpr std::uint64_t every_byte = 0x0101010101010101ULL;
// The eight-byte scan below reads the first byte of memory as the word's lowest.
static_assert(std::endian::native == std::endian::little);

// The first byte at or after `p` (before `last`) that a reason or a value may not hold, or `last`:
// eight bytes at a time while none is below 0x20 or above 0x7E, a tab taken byte by byte.
const char* skip_plain_text(const char* p, const char* last) {
    while (last - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const auto below = (w - every_byte * 0x20) & ~w & (every_byte * 0x80);
        const auto above = ((w + every_byte) | w) & (every_byte * 0x80);
        const auto odd = below | above;
        if (odd == 0) {
            p += 8;
            continue;
        }
        // The first such byte is found exactly (a borrow or a carry only runs up from it).
        p += std::countr_zero(odd) / 8;
        if (*p != '\t') return p;
        ++p;
    }
    while (p < last && plain_byte(*p, plain_text_byte)) ++p;
    return p;
}

// `name` is `lower` in any case (`lower` is lower-case letters and dashes; a byte of a name or a
// value that ORs with 0x20 to one of them is that letter in either case, or that dash).
bool plain_name_is(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, name.data() + i, 8);
        std::memcpy(&b, lower.data() + i, 8);
        if ((a | every_byte * 0x20) != b) return false;
    }
    for (; i < name.size(); ++i)
        if ((name[i] | 0x20) != lower[i]) return false;
    return true;
}

}  // namespace

std::optional<PlainHead> read_plain_head(std::string_view head, core::http::Headers& rows, std::size_t most_fields) {
    const char* p = head.data();
    const char* const last = p + head.size();
    // "HTTP/1.x 200 Reason\r\n": a final status that has a body.
    if (head.size() < 17 || !head.starts_with("HTTP/1.") || (p[7] != '0' && p[7] != '1') || p[8] != ' ' || p[12] != ' ')
        return std::nullopt;
    if (p[9] < '2' || p[9] > '9' || p[10] < '0' || p[10] > '9' || p[11] < '0' || p[11] > '9') return std::nullopt;
    const auto status = static_cast<std::uint16_t>((p[9] - '0') * 100 + (p[10] - '0') * 10 + (p[11] - '0'));
    if (status == 204 || status == 304) return std::nullopt;
    const bool http11 = p[7] == '1';
    p += 13;
    const char* const reason_at = p;
    p = skip_plain_text(p, last);
    const std::string_view reason(reason_at, static_cast<std::size_t>(p - reason_at));
    if (reason.empty() || last - p < 2 || p[0] != '\r' || p[1] != '\n') return std::nullopt;
    p += 2;

    std::size_t count = 0;
    std::optional<std::uint64_t> length;
    bool close = false, keep_alive = false;
    for (;;) {
        if (last - p < 2) return std::nullopt;
        if (p[0] == '\r' && p[1] == '\n') {
            if (p + 2 != last) return std::nullopt;
            break;
        }
        // A name (a folded line's leading blank is none), its colon, and a value of visible text.
        const char* const name_at = p;
        while (p < last && plain_byte(*p, plain_name_byte)) ++p;
        if (p == name_at || p == last || *p != ':') return std::nullopt;
        const std::string_view name(name_at, static_cast<std::size_t>(p - name_at));
        ++p;
        while (p < last && (*p == ' ' || *p == '\t')) ++p;
        const char* const value_at = p;
        p = skip_plain_text(p, last);
        if (last - p < 2 || p[0] != '\r' || p[1] != '\n') return std::nullopt;
        const char* value_end = p;
        while (value_end > value_at && (value_end[-1] == ' ' || value_end[-1] == '\t')) --value_end;
        const std::string_view value(value_at, static_cast<std::size_t>(value_end - value_at));
        p += 2;
        switch (name.size()) {
            case 14:
                if (!plain_name_is(name, "content-length")) break;
                // One plain number; a list, a repeat or an overflow is the parser's to judge.
                if (length || value.empty() || value.size() > 15) return std::nullopt;
                length = 0;
                for (const char c : value) {
                    if (c < '0' || c > '9') return std::nullopt;
                    *length = *length * 10 + static_cast<std::uint64_t>(c - '0');
                }
                break;
            case 10:
            case 16:
                if (!plain_name_is(name, "connection") && !plain_name_is(name, "proxy-connection")) break;
                if (plain_name_is(value, "close")) close = true;
                else if (plain_name_is(value, "keep-alive")) keep_alive = true;
                else return std::nullopt;
                break;
            case 17:
                if (plain_name_is(name, "transfer-encoding")) return std::nullopt;
                break;
            case 7:
                if (plain_name_is(name, "upgrade")) return std::nullopt;
                break;
            default: break;
        }
        if (++count > most_fields) return std::nullopt;
        if (count <= rows.size()) {
            // Mostly the same fields as the previous answer's: only what differs is copied.
            auto& row = rows[count - 1];
            if (row.name != name) row.name.assign(name);
            if (row.value != value) row.value.assign(value);
        } else {
            rows.push_back({std::string(name), std::string(value)});
        }
    }
    if (!length) return std::nullopt;
    rows.resize(count);
    // As Beast keeps a connection: HTTP/1.1 unless "close", HTTP/1.0 only with "keep-alive".
    return PlainHead{status, reason, *length, http11 ? !close : keep_alive};
}

}  // namespace tavrel::engine::pool
