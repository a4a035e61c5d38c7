#pragma once
// The restart into an installed update: the running process becomes the new program (execv of the
// AppImage) and everything it holds ends with it. The caller stops the servers and the agent
// listener first (the updater's `before_restart`); here every descriptor is marked close-on-exec, so the servers' ports and the agent link's socket close the moment the
// new program takes over and none of them leaks into it. Only the agent link file is withdrawn
// first (the new program writes its own). When the restart fails, the link file is published
// again and the descriptors get their flags back: the program goes on as it was, servers and agent
// link running, and the new version starts next time.
#include <filesystem>
#include <functional>
#include <string>

#include "core/expected.hpp"

namespace tavrel::mcp {
class AgentListenerHandle;
}

namespace tavrel::app {

// Replaces the process image with `program` (no arguments but its name); returns only when that
// failed, with the errno. The real one is execv.
using ExecProgram = std::function<int(const std::filesystem::path& program)>;

int exec_program(const std::filesystem::path& program);

// Returns only when the restart failed: the reason, with everything as it was before the call.
// `link` may be null (the program runs without an agent link).
std::string restart_into(const std::filesystem::path& program, mcp::AgentListenerHandle* link,
                         const ExecProgram& exec = exec_program);

}  // namespace tavrel::app
