#include "core/text/base64.hpp"

#include <array>
#include <utility>

namespace tavrel::core::text {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr auto kDecode = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}();

std::string shown_byte(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static constexpr char hex[] = "0123456789abcdef";
    return std::string("byte 0x") + hex[c >> 4] + hex[c & 0xF];
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const auto rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::string, std::string> base64_decode_described(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::unexpected("the length " + std::to_string(text.size()) + " is not a multiple of 4");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t q = 0; q < text.size(); q += 4) {
        const bool last = q + 4 == text.size();
        unsigned bits = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[q + k]);
            if (c == '=') {
                // Padding only in the last group, in its last one or two places, and nothing after it.
                if (!last || k < 2) return std::unexpected("misplaced padding at offset " + std::to_string(q + k));
                ++pad;
                bits <<= 6;
                continue;
            }
            if (pad > 0) return std::unexpected("misplaced padding at offset " + std::to_string(q + k - 1));
            const int d = kDecode[c];
            if (d < 0)
                return std::unexpected("invalid character " + shown_byte(c) + " at offset " + std::to_string(q + k));
            bits = (bits << 6) | static_cast<unsigned>(d);
        }
        const unsigned unused = pad == 2 ? (bits & 0xFFFF) : pad == 1 ? (bits & 0xFF) : 0;
        if (unused != 0)
            return std::unexpected("non-zero unused bits at offset " +
                                   std::to_string(q + 3 - static_cast<std::size_t>(pad)));
        out += static_cast<char>((bits >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    auto bytes = base64_decode_described(text);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace tavrel::core::text
