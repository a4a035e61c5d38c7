#pragma once
// Percent-encoding as the URL Standard defines it: the eight named encode sets, each a superset of
// the one before, and the encoder and decoder that work on bytes. A byte of 0x80 and above is in
// every set, so the UTF-8 bytes of a non-ASCII character become one escape each. Escapes use
// upper-case hexadecimal digits.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::url {

// A set of bytes to escape: one bit per byte value.
class EncodeSet {
public:
    constexpr bool contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1U; }
    constexpr EncodeSet with(std::string_view chars) const {
        EncodeSet s = *this;
        for (char c : chars) s.add(static_cast<unsigned char>(c));
        return s;
    }
    constexpr EncodeSet with_range(unsigned char first, unsigned char last) const {
        EncodeSet s = *this;
        for (unsigned v = first; v <= last; ++v) s.add(static_cast<unsigned char>(v));
        return s;
    }

private:
    constexpr void add(unsigned char b) { bits_[b >> 6] |= std::uint64_t{1} << (b & 63); }
    std::array<std::uint64_t, 4> bits_{};
};

namespace sets {
// C0 controls and every byte above 0x7E.
inline constexpr EncodeSet c0_control = EncodeSet{}.with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
inline constexpr EncodeSet fragment = c0_control.with(" \"<>`");
inline constexpr EncodeSet query = c0_control.with(" \"#<>");
inline constexpr EncodeSet special_query = query.with("'");
inline constexpr EncodeSet path = query.with("?`{}");
inline constexpr EncodeSet userinfo = path.with("/:;=@[\\]^|");
inline constexpr EncodeSet component = userinfo.with("$%&+,");
inline constexpr EncodeSet form_urlencoded = component.with("!'()~");
}  // namespace sets

// Appends `bytes` to `out`, each byte in `set` written as "%XX".
void percent_encode_into(std::string& out, std::string_view bytes, const EncodeSet& set);
std::string percent_encode(std::string_view bytes, const EncodeSet& set);

// The application/x-www-form-urlencoded byte serializer: the form-urlencoded set, with a space
// written as "+". ASCII letters, digits and "*-._" are the only bytes left as they are.
void form_urlencode_into(std::string& out, std::string_view bytes);
std::string form_urlencode(std::string_view bytes);

// "%" and two hexadecimal digits (either case) become that byte; everything else, including a
// "%" without two digits after it and "+", is copied. The result need not be UTF-8.
std::string percent_decode(std::string_view text);

// Copies `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, the way a decoder
// without BOM handling and with replacement reads it. Returns false when nothing needed replacing
// (and leaves `out` untouched) so valid input costs no copy.
bool replace_invalid_utf8(std::string_view bytes, std::string& out);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tavrel::url
