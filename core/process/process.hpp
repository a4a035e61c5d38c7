#pragma once
// Started programs: posix_spawn with the three standard streams as pipes (or the null device) and
// no other descriptor of this process, the child as the leader of a process group of its own, and
// asynchronous reads, writes and exit waits on the runtime. Pipe ends bind to the executor of the
// task that first uses them.
//
// Every `Process` must be waited for (`wait`, or `try_wait` until it gives a status) by whoever
// owns it; a `Process` dropped unwaited stops its group with SIGKILL and reaps the leader, so
// nothing it started is left behind.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "core/task.hpp"

namespace tavrel::core::process {

enum class Stdio : std::uint8_t { pipe, null };

struct SpawnRequest {
    // argv[0] is the program: a word with a slash is a path, a bare word is looked up in the
    // PATH the child gets (the `env` pair named PATH when there is one, else the inherited one).
    std::vector<std::string> argv;
    // Added to the inherited environment; a pair replaces an inherited variable of the same name,
    // a later pair an earlier one.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> cwd;
    Stdio in = Stdio::pipe;
    Stdio out = Stdio::pipe;
    Stdio err = Stdio::pipe;
};

struct SpawnError {
    enum class Kind : std::uint8_t { not_found, permission, other };
    Kind kind = Kind::other;
    std::string text;  // the system's error text
};

struct ExitStatus {
    enum class Kind : std::uint8_t { exited, signalled, failed };
    Kind kind = Kind::exited;
    int code = 0;      // exit code, or the signal number
    std::string text;  // kind failed: what went wrong while waiting
    bool operator==(const ExitStatus&) const = default;
};

// A read end of a pipe from the child.
class PipeReader {
public:
    explicit PipeReader(int fd);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Some bytes into `buffer`; 0 at the end of the stream; the system's error text on failure.
    Task<std::expected<std::size_t, std::string>> read_some(std::span<char> buffer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The write end of the child's standard input.
class PipeWriter {
public:
    explicit PipeWriter(int fd);
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Writes all of `bytes`; the system's error text when the child stopped reading.
    Task<std::expected<void, std::string>> write_all(std::string_view bytes);
    // Closes the pipe: the child reads the end of its input.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Process {
public:
    Process(int pid, int pidfd);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const;
    // Sends `sig` to the whole process group the child leads (nothing once it was reaped).
    void signal_group(int sig) const;
    // Waits for the child's end and reaps it.
    Task<ExitStatus> wait();
    // Waits at most `limit`; none when the child still runs.
    Task<std::optional<ExitStatus>> wait_for(std::chrono::steady_clock::duration limit);
    // Reaps the child when it has ended, without waiting.
    std::optional<ExitStatus> try_wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct Spawned {
    std::unique_ptr<Process> process;
    std::unique_ptr<PipeWriter> in;   // null unless piped
    std::unique_ptr<PipeReader> out;  // null unless piped
    std::unique_ptr<PipeReader> err;  // null unless piped
};

std::expected<Spawned, SpawnError> spawn(const SpawnRequest& request);

// Where a bare program word would be found with `path` (a PATH value); none when nowhere.
std::optional<std::string> find_on_path(std::string_view word, std::string_view path);

// Opens the null device on each of the standard descriptors 0, 1 and 2 that is not open (a program
// started with a standard stream closed), so that no file opened later takes one of them: the
// log written into a file opened as 1, or standard input read from a file opened as 0. Called
// first by each main.
void open_missing_standard_streams();

}  // namespace tavrel::core::process
