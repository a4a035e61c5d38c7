#pragma once
// A file an AI agent's work reads: the path the user approved in that call, opened once, every
// folder on the way and the file itself without following a link, and read only when it is a
// regular file of at most `limit` bytes. What is read is what was approved: nothing is opened
// again by name later.
#include <cstdint>
#include "core/expected.hpp"
#include <string>

#include "api/error.hpp"

namespace tavrel::api::imports {

// The file's bytes. "io" "Could not read <path>: <reason>" (a link on the way reads "links are not
// followed for AI agents"), "invalidInput" "<path> is not a file", "invalidInput" "File is larger
// than 50 MB" for the default limit.
std::expected<std::string, ApiError> read_approved_file(const std::string& path, std::uint64_t limit = 52'428'800);

}  // namespace tavrel::api::imports
