#pragma once
// The application data folder holds the secrets store, the OAuth tokens, the history, the logs and
// the agent link: it is readable by its owner only. Every program that creates or opens it (the
// desktop program, the application core of `tavrel mcp`, the agent link) goes through this call.
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace tavrel::core {

// Creates `dir` with mode 0700 (missing parents with the usual mode), or, when it exists with
// permissions for its group or for others, takes those away, so that a folder made by an earlier
// version becomes private when a program opens it (logged at warning level). A symbolic link to a
// folder is followed; a folder that belongs to another user is left as it is. Fails when `dir`
// cannot be created or is not a folder; the text names the folder.
std::expected<void, std::string> prepare_data_dir(const std::filesystem::path& dir);

// The same without the log line, for a program whose log does not run yet: the warning's text when
// an existing folder was made private, none when nothing had to change.
std::expected<std::optional<std::string>, std::string> make_data_dir_private(const std::filesystem::path& dir);

}  // namespace tavrel::core
