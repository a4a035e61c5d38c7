#include "core/url/percent.hpp"

namespace tavrel::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is ill-formed.
// Follows the Unicode table of well-formed byte sequences (no overlongs, no surrogates).
std::size_t utf8_sequence(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return n;
}

// How many bytes of an ill-formed sequence one U+FFFD replaces: the maximal prefix of a
// well-formed sequence, at least one byte (the WHATWG/Unicode "maximal subpart" rule).
std::size_t maximal_subpart(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    if (i < s.size() && b(i) >= lo && b(i) <= hi) {
        ++i;
        while (i < n && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF) ++i;
    }
    return i;
}

}  // namespace

void percent_encode_into(std::string& out, std::string_view bytes, const EncodeSet& set) {
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (set.contains(b)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
}

std::string percent_encode(std::string_view bytes, const EncodeSet& set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_into(out, bytes, set);
    return out;
}

void form_urlencode_into(std::string& out, std::string_view bytes) {
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (ch == ' ') {
            out += '+';
        } else if (sets::form_urlencoded.contains(b)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
}

std::string form_urlencode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    form_urlencode_into(out, bytes);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence(bytes.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool replace_invalid_utf8(std::string_view bytes, std::string& out) {
    if (is_valid_utf8(bytes)) return false;
    out.clear();
    out.reserve(bytes.size() + 16);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t n = utf8_sequence(bytes.substr(i));
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += maximal_subpart(bytes.substr(i));
        }
    }
    return true;
}

}  // namespace tavrel::url
