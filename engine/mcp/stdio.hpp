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
#include "core/process/process.hpp"
#include "core/runtime/task_guard.hpp"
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

    // The transport's four tasks, started by `spawn`.
    // Each outgoing message as one line of compact JSON; at the queue's end or a failed write it
    // closes standard input and sends the stop request.
    static core::Task<void> write_stdin(OutgoingReceiver outgoing, std::unique_ptr<core::process::PipeWriter> in,
                                        core::runtime::Sender<bool> stop);
    // Lines of standard output as messages, or the problem of a line that is none; `done` goes
    // when the reader ends.
    static core::Task<void> read_stdout(std::unique_ptr<core::process::PipeReader> out, IncomingSender incoming,
                                        core::runtime::Sender<bool> done);
    // Lines of standard error, each cut to its first 8 KB.
    static core::Task<void> read_stderr(std::unique_ptr<core::process::PipeReader> err, IncomingSender incoming,
                                        core::runtime::Sender<bool> done);
    // Waits for the program's end or the stop request, stops the program's group when asked, lets
    // the readers finish and puts in the one closing event.
    static core::Task<void> watch_program(std::unique_ptr<core::process::Process> process,
                                          core::runtime::Receiver<bool> stop, core::TaskGuard out_reader,
                                          core::TaskGuard err_reader, core::runtime::Receiver<bool> readers_done,
                                          IncomingSender incoming);
};

}  // namespace tavrel::engine::mcp
