#include "script/pool.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "script/wire.hpp"

extern char** environ;

namespace tavrel::script::pool {

namespace {

constexpr int worker_socket_fd = 3;
constexpr auto start_timeout = std::chrono::seconds(20);

struct State {
    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<Worker>> idle;
    std::size_t live = 0;
    std::string program;
};

State& state() {
    static State s;
    return s;
}

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }
std::size_t keep_idle() { return cores(); }
std::size_t cap() { return std::max<std::size_t>(4, 2 * cores()); }

std::string find_program() {
    if (!state().program.empty()) return state().program;
    if (const char* env = std::getenv("TAVREL_SCRIPT_WORKER"); env && *env) return env;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / "tavrel-script-worker";
        if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
#ifdef TAVREL_SCRIPT_WORKER_BUILD_PATH
    return TAVREL_SCRIPT_WORKER_BUILD_PATH;
#else
    return "tavrel-script-worker";
#endif
}

std::expected<std::unique_ptr<Worker>, std::string> spawn(std::uint64_t memory_limit) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
    int child = sv[1];
    if (child == worker_socket_fd) {
        child = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
        ::close(sv[1]);
    }
    auto worker = std::make_unique<Worker>();
    worker->fd = sv[0];
    worker->memory_limit = memory_limit;

    const std::string program = find_program();
    const std::string limit = std::to_string(memory_limit);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(limit.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, child, worker_socket_fd);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGUSR1);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    ::close(child);
    if (rc != 0) return std::unexpected(program + ": " + std::strerror(rc));
    worker->pid = pid;

    if (!wire::wait_readable(worker->fd, std::chrono::duration_cast<std::chrono::milliseconds>(start_timeout)))
        return std::unexpected("the script worker did not start in time");
    auto ready = wire::read_frame(worker->fd, wire::worker_frame_bytes(memory_limit));
    if (!ready || ready->type != wire::Type::ready) return std::unexpected("the script worker failed to start");
    return worker;
}

}  // namespace

Worker::~Worker() {
    if (fd >= 0) ::close(fd);
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::expected<std::unique_ptr<Worker>, std::string> acquire(std::uint64_t memory_limit) {
    auto& s = state();
    {
        std::unique_lock lock(s.mutex);
        for (;;) {
            auto it = std::find_if(s.idle.begin(), s.idle.end(),
                                   [&](const auto& w) { return w->memory_limit == memory_limit; });
            if (it != s.idle.end()) {
                auto w = std::move(*it);
                s.idle.erase(it);
                // A worker that died while it waited (killed from outside) is replaced.
                if (::waitpid(w->pid, nullptr, WNOHANG) == w->pid) {
                    w->pid = -1;
                    --s.live;
                    continue;
                }
                return w;
            }
            if (s.live < cap()) break;
            if (!s.idle.empty()) {  // a worker made for another limit makes room
                auto old = std::move(s.idle.front());
                s.idle.erase(s.idle.begin());
                --s.live;
                lock.unlock();
                old.reset();
                lock.lock();
                continue;
            }
            s.returned.wait(lock);
        }
        ++s.live;
    }
    auto w = spawn(memory_limit);
    if (!w) {
        std::lock_guard lock(s.mutex);
        --s.live;
        s.returned.notify_one();
    }
    return w;
}

void release(std::unique_ptr<Worker> worker, bool reusable) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (reusable && s.idle.size() < keep_idle()) {
        s.idle.push_back(std::move(worker));
    } else {
        --s.live;
        lock.unlock();
        worker.reset();
        lock.lock();
    }
    s.returned.notify_one();
}

void set_program(std::string path) {
    std::lock_guard lock(state().mutex);
    state().program = std::move(path);
}

}  // namespace tavrel::script::pool
