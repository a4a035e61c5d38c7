#pragma once
// Base64 with the standard alphabet. Decoding is strict: the length a multiple of four, padding
// present and only at the end, no white space or other characters, and the unused bits of the last
// character zero.
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::core::text {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// The same decoding; the error describes the fault ("invalid character '*' at offset 3").
std::expected<std::string, std::string> base64_decode_described(std::string_view text);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
