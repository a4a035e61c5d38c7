#pragma once
// A whole file read with the system's calls, so that a folder or an unreadable file fails with the
// system's reason ("Is a directory") instead of reading as an empty file.
#include "core/expected.hpp"
#include <string>

namespace tavrel::core {

// The file's bytes, or the `errno` of the call that failed.
std::expected<std::string, int> read_whole_file(const std::string& path);

}  // namespace tavrel::core
