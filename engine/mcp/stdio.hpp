#pragma once
// The MCP transport of a server that is a program on this computer: newline-delimited JSON-RPC
// on its standard streams. `McpStdio::spawn` starts the program as the leader of a process group
// of its own and four tasks: the standard-input writer, the two readers and the watcher. When the
// session drops the outgoing queue, the writer closes standard input and the watcher stops the
// program politely, then by signal to the whole group (2 s, SIGTERM, 0.5 s, SIGKILL).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "core/task.hpp"
#include "engine/http/error.hpp"
#include "engine/mcp/transport.hpp"

namespace tavrel::engine::mcp {

inline constexpr std::size_t stdio_read_buffer = 8192;
inline constexpr std::size_t stdout_line_limit = std::size_t{32} << 20;
inline constexpr std::size_t stderr_line_limit = 8192;
inline constexpr std::size_t stdout_excerpt_chars = 300;
inline constexpr std::chrono::milliseconds polite_end_wait{2000};
inline constexpr std::chrono::milliseconds terminate_wait{500};
inline constexpr std::chrono::milliseconds readers_drain_wait{500};

// Splits like a POSIX shell without expansion (quotes, backslashes); the error text of an
// unclosed quote.
std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view text);

struct McpStdio {
    // Starts `command_line` with `env` added to the inherited environment, in `cwd` when given.
    // The transport's tasks run on the caller's executor.
    static core::Task<http::Result<McpChannel>> spawn(std::string_view command_line,
                                                      const std::vector<std::pair<std::string, std::string>>& env,
                                                      const std::optional<std::string>& cwd);
};

}  // namespace tavrel::engine::mcp
