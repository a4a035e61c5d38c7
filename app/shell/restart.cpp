#include "app/shell/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mcp/listener.hpp"

namespace tavrel::app {
namespace {

// Marks every open descriptor above the standard streams close-on-exec; gives the ones it changed.
std::vector<int> close_all_on_exec() {
    std::vector<int> changed;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return changed;
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC)) continue;
        if (::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) == 0) changed.push_back(static_cast<int>(fd));
    }
    ::closedir(fds);
    return changed;
}

void restore_flags(const std::vector<int>& changed) {
    for (const int fd : changed) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
}

}  // namespace

int exec_program(const std::filesystem::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return errno;
}

std::string restart_into(const std::filesystem::path& program, mcp::AgentListenerHandle* link,
                         const ExecProgram& exec) {
    if (program.empty()) return "the program's own file is not known";
    const auto changed = close_all_on_exec();
    if (link) link->withdraw();
    const int failed = exec(program);
    restore_flags(changed);
    std::string why = std::strerror(failed);
    if (link) {
        if (auto published = link->publish(); !published) why += "; the agent link file: " + published.error();
    }
    return why;
}

}  // namespace tavrel::app
