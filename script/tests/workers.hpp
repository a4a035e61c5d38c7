#pragma once
// The script workers this process started, read from /proc, and waits on their state: a worker
// running a script that loops has a thread in state 'R', and a killed one has ended once it can be
// collected.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/wait_until.hpp"

namespace tavrel::script::testing {

// True when one of the threads of `pid` is in `state` (a script runs on a thread of its own).
inline bool any_thread_in(pid_t pid, char state) {
    const auto dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(dir + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        char seen = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c", &seen) == 1 && seen == state)
            found = true;
    }
    ::closedir(d);
    return found;
}

// The live script workers whose parent is this process; with `state`, only those in that state.
inline std::vector<pid_t> workers(char state = 0) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(tavrel-script-w") == std::string::npos) continue;
        char seen = 0;
        pid_t ppid = 0;
        std::sscanf(line.c_str() + close + 1, " %c %d", &seen, &ppid);
        if (ppid != ::getpid() || seen == 'Z') continue;
        if (state == 0 || any_thread_in(pid, state)) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// Waits until some worker is running (a script that loops keeps it in 'R'); its pids, or none
// when no worker ran within `limit`.
inline std::vector<pid_t> wait_for_running_worker(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::vector<pid_t> running;
    (void)core::tests::wait_until([&] { return !(running = workers('R')).empty(); }, limit);
    return running;
}

// True once the worker `pid` (a child of this process) has ended and can be collected, which
// this leaves to its owner; or when it was collected already.
inline bool fully_dead(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// Waits until every one of `pids` has fully ended; false when one has not after `limit`.
inline bool wait_for_workers_gone(const std::vector<pid_t>& pids,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return core::tests::wait_until([&] { return std::ranges::all_of(pids, fully_dead); }, limit);
}

}  // namespace tavrel::script::testing
