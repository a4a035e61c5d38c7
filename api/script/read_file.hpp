#pragma once
// A whole text file that the user named, read only when it stays within a byte limit: the file is
// opened once, refused unless that handle is a regular file (a FIFO or a device would block or
// never end), and read through the same handle, never more than one byte past the limit.
#include <cstdint>
#include <string>

#include "api/error.hpp"

namespace tavrel::api::script {

// Blocking. Errors: "io" ("Could not open {}: {}", "Could not read {}: {}") and "invalidInput"
// ("{} is larger than {} MB").
std::expected<std::string, ApiError> read_text_file_limited(const std::string& path, std::uint64_t limit);

// The same for a file whose bytes need not be text (a DER certificate): the same opening, limit
// and errors, the bytes as they are.
std::expected<std::string, ApiError> read_limited_file(const std::string& path, std::uint64_t limit);

}  // namespace tavrel::api::script
