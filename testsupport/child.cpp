#include "testsupport/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>

namespace tavrel::testsupport {

bool process_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::string find_program(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/bin/"}) {
        const auto p = std::string(dir) + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

Child::Child(std::vector<std::string> argv, const std::filesystem::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!log.empty()) {
            FILE* f = std::fopen(log.c_str(), "w");
            if (f) {
                ::dup2(fileno(f), 1);
                ::dup2(fileno(f), 2);
            }
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Set from both sides: whichever runs first, stop() finds the group in place.
    if (pid_ > 0) ::setpgid(pid_, pid_);
}

Child::Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}

Child& Child::operator=(Child&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    return *this;
}

Child::~Child() { stop(); }

void Child::stop() {
    if (pid_ > 0) {
        // The group goes first: a server's workers outlive a killed master otherwise.
        if (::killpg(pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

namespace {

// Starts `command` with /bin/sh -c in a process group of its own, its standard output on the
// returned pipe end; the pid is -1 when it could not start.
std::pair<pid_t, int> start_shell(const std::string& command) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, -1};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {-1, -1};
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // As for `Child`: a test that crashes takes its shell with it, which would otherwise hold
        // the test runner's output pipe open.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(fds[1], 1);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Reads what `fd` has into `out` within `deadline`: 1 for bytes, 0 at the end of the output, -1
// past the deadline.
int read_until(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready <= 0) continue;  // interrupted, or the deadline check above ends the loop
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        out.append(buf, static_cast<std::size_t>(n));
        return 1;
    }
}

int reap(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

ShellLines::ShellLines(const std::string& command) {
    std::tie(pid_, fd_) = start_shell(command);
    ended_ = pid_ < 0;
}

ShellLines::~ShellLines() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
        ::killpg(pid_, SIGKILL);
        reap(pid_);
    }
}

std::optional<std::string> ShellLines::next_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (ended_) {
            if (pending_.empty()) return std::nullopt;
            return std::exchange(pending_, {});
        }
        const int got = read_until(fd_, pending_, deadline);
        if (got < 0) {
            timed_out_ = true;
            return std::nullopt;
        }
        if (got == 0) ended_ = true;
    }
}

int ShellLines::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
        const int got = read_until(fd_, pending_, deadline);
        if (got < 0) {
            timed_out_ = true;
            ::killpg(pid_, SIGKILL);
            break;
        }
        if (got == 0) ended_ = true;
    }
    const int status = reap(pid_);
    pid_ = -1;
    return timed_out_ ? -1 : status;
}

ShellResult run_shell(const std::string& command, std::chrono::milliseconds timeout) {
    ShellResult result;
    const auto [pid, out] = start_shell(command);
    if (pid < 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{out, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline check above ends the loop
        const auto n = ::read(out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out);
    if (result.timed_out) ::killpg(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.status = !result.timed_out && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

}  // namespace tavrel::testsupport
