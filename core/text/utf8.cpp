#include "core/text/utf8.hpp"

#include <cstdint>

namespace tavrel::core::text {
namespace {

struct Step {
    std::size_t len;  // bytes of the sequence, or of the ill-formed subpart (at least 1)
    bool ok;
    bool cut;  // ill-formed only because the input ended
};

// Reads one sequence at `i` by the well-formed byte ranges of the Unicode standard.
Step step(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return {1, true, false};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {k, false, true};
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const bool in = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!in) return {k, false, false};
    }
    return {need + 1, true, false};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto st = step(s, i);
    return st.ok ? st.len : 0;
}

std::ptrdiff_t utf8_sequence_at(std::string_view s, std::size_t i) {
    const auto st = step(s, i);
    const auto len = static_cast<std::ptrdiff_t>(st.len);
    return st.ok ? len : -len;
}

std::size_t utf8_valid_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto st = step(bytes, i);
        if (!st.ok) break;
        i += st.len;
    }
    return i;
}

bool is_cut_utf8_sequence(std::string_view bytes) {
    if (bytes.empty()) return false;
    const auto st = step(bytes, 0);
    return !st.ok && st.cut && st.len == bytes.size();
}

std::string lossy_utf8(std::string_view bytes) {
    const std::size_t first_bad = utf8_valid_prefix(bytes);
    if (first_bad == bytes.size()) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    out.append(bytes.substr(0, first_bad));
    std::size_t i = first_bad;
    while (i < bytes.size()) {
        const auto st = step(bytes, i);
        if (st.ok) out.append(bytes.substr(i, st.len));
        else out.append("\xEF\xBF\xBD");
        i += st.len;
    }
    return out;
}

std::size_t utf8_char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto len = utf8_sequence_length(s, i);
        i += len == 0 ? 1 : len;
    }
    return n;
}

std::size_t utf8_boundary_at_most(std::string_view text, std::size_t n) {
    if (n >= text.size()) return text.size();
    while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

void append_utf8(std::string& out, char32_t ch) {
    const auto cp = static_cast<std::uint32_t>(ch);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tavrel::core::text
