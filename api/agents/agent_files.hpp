#pragma once
// Files an agent writes into the open workspace. `check_agent_file_path` decides whether a path
// may be written at all (inside the workspace folder, not in the folders that hold the
// collection, no hidden names, no names some systems can't store, no links on the way).
// `write_agent_file` then writes it after the user's approval along one chain of directory
// descriptors opened without following links, so a link swapped in while the user decided is
// refused; the content goes to a new temporary file (O_EXCL) in the parent and is renamed over
// the target, and without `overwrite` a file created meanwhile is not replaced.
#include "core/expected.hpp"
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::api::agents {

struct AgentFilePath {
    std::filesystem::path absolute;  // root joined with the plain names
    std::vector<std::string> parts;  // the plain names below the root, the file's last
};

// The refusal is the message the tool passes on unchanged.
std::expected<AgentFilePath, std::string> check_agent_file_path(const std::filesystem::path& root,
                                                                std::string_view path);

enum class AgentFileState : std::uint8_t { missing, file, other };
// What stands at the path now (a link counts as other); looked at without following links.
AgentFileState agent_file_state(const AgentFilePath& path);

struct AgentWriteError {
    bool refused = false;  // the path changed in a way the rules refuse (a link, a folder, a new file)
    std::string message;
};

// Blocking. Gives whether a file was replaced. `shown` names the path in refusals.
std::expected<bool, AgentWriteError> write_agent_file(const std::filesystem::path& root, const AgentFilePath& path,
                                                      std::string_view content, bool overwrite, std::string_view shown);

}  // namespace tavrel::api::agents
