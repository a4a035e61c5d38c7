#pragma once
// Caps of request rendering.
#include <cstddef>

namespace tavrel::workspace::render {

// A body file (binary body, multipart file part) is read whole into memory, up to 100 MB.
inline constexpr std::size_t body_file_limit = 104'857'600;

}  // namespace tavrel::workspace::render
