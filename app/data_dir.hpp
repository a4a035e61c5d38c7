#pragma once
// Where the desktop program keeps its per-user files, and the process limits it raises at start.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "mcp/data_dir.hpp"

namespace tavrel::app {

// The data folder rule lives with the agent link, which the command-line program shares (that one
// also takes a folder from TAVREL_DATA_DIR; this program does not). The desktop program opens its
// folder with `open_data_dir`, which makes it private.
using mcp::EnvLookup;
using mcp::open_data_dir;
using mcp::resolve_user_data_dir;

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
