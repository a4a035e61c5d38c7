#pragma once
// How every file of a workspace and of the application data folder is written, read and named:
// a file is replaced whole or not at all (and survives a crash either old or new), a text file is
// read only when it is a regular file (never through a symbolic link) of at most 50 MB of UTF-8,
// and item file names come from display names by one slug rule, unique without regard to case.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/store/error.hpp"

namespace tavrel::workspace {

namespace fs = std::filesystem;

inline constexpr std::size_t read_limit_bytes = 52'428'800;
inline constexpr std::size_t max_name_chars = 200;
inline constexpr std::size_t free_name_attempts = 1000;

enum class FlushToDisk : bool { no, yes };
// Temporary file beside the target, written and (unless told `FlushToDisk::no`) flushed to disk,
// then renamed over the target; the folder is not flushed after it. `private_file` creates the
// file readable by its owner only. Without the flush a crash may bring back the old file, or an
// empty one on some file systems: for files that are only a cache of state kept in memory.
WsResult<void> write_file_atomic(const fs::path& path, std::string_view bytes, bool private_file,
                                 FlushToDisk flush = FlushToDisk::yes);
WsResult<std::string> read_text_file(const fs::path& path);
WorkspaceError file_too_large_error(const fs::path& path);
// Whether an error of `read_text_file` for `path` is about what the file holds (larger than
// 50 MB, or not UTF-8) rather than about reaching it (missing, not a regular file, no access).
bool is_unusable_content_error(const WorkspaceError& e, const fs::path& path);
WsResult<void> rename_path(const fs::path& from, const fs::path& to);
WsResult<void> copy_dir_recursive(const fs::path& from, const fs::path& to);

WsResult<void> validate_item_name(std::string_view name);
std::string slugify_file_name(std::string_view name);
std::string_view file_name_base(std::string_view file_name);
bool is_reserved_file_name(std::string_view file_name);
std::string unique_file_name(const fs::path& folder, std::string_view stem, std::string_view ext,
                             const fs::path* ignored = nullptr);
WsResult<std::string> free_file_name(const fs::path& folder, std::string_view stem, std::string_view ext);
// `free_file_name` with each attempt's name given by `candidate` in place of `unique_file_name`:
// what a writer racing for the same names looks like to it.
WsResult<std::string> free_file_name_from(const fs::path& folder, std::string_view stem, std::string_view ext,
                                          const std::function<std::string()>& candidate);
std::string display_name_from_text(std::string_view text, std::string_view fallback);
// The one rule for a name that a caller gives for a file or folder (an id, a segment of an item
// path): one plain component (not "." or "..", no backslash), not only dots and blanks, and no control
// character (U+0000 to U+001F, U+007F): a NUL would end the path early at the file system.
bool is_plain_path_segment(std::string_view text);
bool has_control_char(std::string_view text);
// A path that holds a NUL is refused before any file call ("Invalid path {}"): the file system
// would take only the part before it.
WsResult<void> check_path_bytes(const fs::path& path);
bool is_request_file(const fs::path& path);
std::string parent_item_path(std::string_view item_path);

// Paths as shown in messages: UTF-8, invalid sequences replaced.
std::string display_path(const fs::path& p);
// Full Unicode lower-case mapping.
std::string lowercase(std::string_view s);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);
// 32 lowercase hexadecimal digits of a fresh random version 4 UUID; `hyphens` for the 36-char form.
std::string random_uuid(bool hyphens);

}  // namespace tavrel::workspace
