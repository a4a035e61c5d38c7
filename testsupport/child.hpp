#pragma once
// A peer program run as a child process, killed (and reaped) when the object goes.
#include <sys/types.h>

#include <filesystem>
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
    // given. The child dies with its parent, so a crashed test leaves no server behind.
    explicit Child(std::vector<std::string> argv, const std::filesystem::path& log = {});
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    void stop();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace tavrel::testsupport
