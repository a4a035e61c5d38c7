#pragma once
// Percent-encoding as the URL Standard defines it: the eight named encode sets, each a superset of
// the one before, for the encoder and decoder of core/text/percent.hpp. A byte of 0x80 and above is in
// every set, so the UTF-8 bytes of a non-ASCII character become one escape each. Escapes use
// upper-case hexadecimal digits.
#include <string>
#include <string_view>

#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::url {

using core::text::EncodeSet;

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

using core::text::percent_encode;
using core::text::percent_encode_into;

// The application/x-www-form-urlencoded byte serializer: the form-urlencoded set, with a space
// written as "+". ASCII letters, digits and "*-._" are the only bytes left as they are.
void form_urlencode_into(std::string& out, std::string_view bytes);
std::string form_urlencode(std::string_view bytes);

using core::text::percent_decode;

// Copies `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, the way a decoder
// without BOM handling and with replacement reads it. Returns false when nothing needed replacing
// (and leaves `out` untouched) so valid input costs no copy.
bool replace_invalid_utf8(std::string_view bytes, std::string& out);

using core::text::is_valid_utf8;

}  // namespace tavrel::core::url

namespace tavrel {
namespace url = core::url;
}
