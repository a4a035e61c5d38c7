#pragma once
// Caps of request rendering.
#include <cstddef>

#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace::render {

// A body file (binary body, multipart file part) is read whole into memory, so it is held to the
// same 50 MB as every other file the workspace reads.
inline constexpr std::size_t body_file_limit = read_limit_bytes;

}  // namespace tavrel::workspace::render
