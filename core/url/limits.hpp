#pragma once
// Caps of the URL layer.
#include <cstddef>

namespace tavrel::core::url::limits {

// The longest input the parser takes: the output budget of one rendered text, so any URL that
// rendering can produce parses, and nothing larger is ever percent-encoded into a copy.
inline constexpr std::size_t max_input_bytes = 16 * 1024 * 1024;

// How much of the input an error detail quotes; the rest is cut with an ellipsis.
inline constexpr std::size_t max_detail_input_bytes = 512;

}  // namespace tavrel::core::url::limits

namespace tavrel {
namespace url = core::url;
}
