#pragma once
// Base64 with the standard alphabet. Decoding is strict: padding required, no white space, no
// other characters, and unused bits of the last group must be zero.
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::core::text {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
