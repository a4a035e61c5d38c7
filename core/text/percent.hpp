#pragma once
// Percent-encoding of bytes: one encoder and one decoder, told by an EncodeSet which bytes to
// escape. Escapes use upper-case hexadecimal digits. The URL Standard's named sets live in
// core/url/percent.hpp; the RFC 3986 set (everything but the unreserved bytes) is here.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::core::text {

// A set of bytes to escape: one bit per byte value.
class EncodeSet {
public:
    constexpr bool contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1U; }
    constexpr EncodeSet with(std::string_view chars) const {
        EncodeSet s = *this;
        for (char c : chars) s.set(static_cast<unsigned char>(c), true);
        return s;
    }
    constexpr EncodeSet without(std::string_view chars) const {
        EncodeSet s = *this;
        for (char c : chars) s.set(static_cast<unsigned char>(c), false);
        return s;
    }
    constexpr EncodeSet with_range(unsigned char first, unsigned char last) const {
        EncodeSet s = *this;
        for (unsigned v = first; v <= last; ++v) s.set(static_cast<unsigned char>(v), true);
        return s;
    }

private:
    constexpr void set(unsigned char b, bool on) {
        const auto bit = std::uint64_t{1} << (b & 63);
        bits_[b >> 6] = on ? (bits_[b >> 6] | bit) : (bits_[b >> 6] & ~bit);
    }
    std::array<std::uint64_t, 4> bits_{};
};

// Every byte but the RFC 3986 unreserved ones (ASCII letters, digits and "-._~"): what OAuth 1.0,
// AWS signatures, RFC 8187 extended values and data: URLs escape.
inline constexpr EncodeSet not_unreserved = EncodeSet{}
                                                .with_range(0x00, 0xFF)
                                                .without("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
                                                .without("0123456789-._~");

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends `bytes` to `out`, each byte in `set` written as "%XX".
void percent_encode_into(std::string& out, std::string_view bytes, const EncodeSet& set);
std::string percent_encode(std::string_view bytes, const EncodeSet& set);

// "%" and two hexadecimal digits (either case) become that byte; everything else, including a
// "%" without two digits after it and "+", is copied. The result need not be UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
