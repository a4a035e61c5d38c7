#pragma once
// Where the desktop program keeps its per-user files, and the process limits it raises at start.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace tavrel::app {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// TAVREL_DATA_DIR when set (tests point it at a temporary folder); otherwise the identifier's
// folder in XDG_DATA_HOME when that is an absolute path, else in ".local/share" under the home
// folder (HOME, then the user database). The error text says why no folder could be found.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const EnvLookup& env);
std::expected<std::filesystem::path, std::string> resolve_data_dir();

struct FileLimits {
    unsigned long long soft = 0;
    unsigned long long hard = 0;
};

// Raises the soft limit of open files towards 65536 (then 24576, 10240, 4096), never above the
// hard limit, never lowering it, never touching the hard limit. Best effort, silent.
void raise_open_file_limit(const std::function<std::optional<FileLimits>()>& read,
                           const std::function<bool(FileLimits)>& write);
void raise_open_file_limit();

}  // namespace tavrel::app
