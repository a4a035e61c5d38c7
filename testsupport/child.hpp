#pragma once
// A peer program run as a child process, killed (and reaped) when the object goes; a shell
// command run to its end with a time-out; a shell command whose output is read line by line.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::testsupport {

// The full path of an installed program (looked for in the sbin and bin folders), or "".
std::string find_program(const std::string& name);

// Whether a process runs: it exists and is not a zombie waiting for a parent that does not reap.
bool process_running(int pid);

class Child {
public:
    Child() = default;
    // Starts argv[0] (a full path) with its standard output and error written to `log` when
    // given. The child leads a process group of its own, so stopping it stops the workers it
    // forked too; it dies with its parent, so a crashed test leaves no server behind.
    explicit Child(std::vector<std::string> argv, const std::filesystem::path& log = {});
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    // Kills the child's whole process group and reaps the child.
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct ShellResult {
    int status = -1;  // the exit status; -1 when a signal ended the shell or it ran out of time
    std::string out;  // standard output, byte for byte
    bool timed_out = false;
};

// Runs `command` with /bin/sh -c, in a process group of its own, and collects its standard output
// until the shell exits. Past `timeout` the whole group is killed and the result says so.
ShellResult run_shell(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A shell command (/bin/sh -c) in a process group of its own whose standard output is read line by
// line as it comes, for a test that waits for a line of a client's output. The whole group is
// killed and reaped when the object goes.
class ShellLines {
public:
    explicit ShellLines(const std::string& command);
    ShellLines(const ShellLines&) = delete;
    ShellLines& operator=(const ShellLines&) = delete;
    ~ShellLines();

    // The next line without its "\n" (a last line without one too); none at the end of the output
    // or after `limit` (then `timed_out` says so).
    std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool timed_out() const { return timed_out_; }
    // Reads the output to its end (up to `limit`) and reaps the shell: its exit status, -1 when a
    // signal ended it or it ran out of time (its group is then killed).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    bool ended_ = false;
    bool timed_out_ = false;
};

}  // namespace tavrel::testsupport
