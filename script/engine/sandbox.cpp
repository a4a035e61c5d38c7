#include "script/engine/sandbox.hpp"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavrel::script::engine {

namespace {

std::optional<std::uint64_t> data_size() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmData:")) continue;
        std::istringstream in(line.substr(7));
        std::uint64_t kib = 0;
        if (in >> kib) return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> limit_data(std::uint64_t headroom) {
    const auto used = data_size();
    if (!used) return "could not read the process's data size";
    const rlimit lim{*used + headroom, *used + headroom};
    if (::setrlimit(RLIMIT_DATA, &lim) != 0) return std::string("setrlimit: ") + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> enter_sandbox(int keep) {
    for (int fd = 0; fd < keep; ++fd) ::close(fd);
    if (::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) != 0)
        return std::string("close_range: ") + std::strerror(errno);

    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return "seccomp_init failed";
    struct Release {
        scmp_filter_ctx c;
        ~Release() { ::seccomp_release(c); }
    } release{ctx};
    if (::seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) != 0) return "seccomp: cannot cover every thread";
    const int refused[] = {
        SCMP_SYS(open),   SCMP_SYS(openat),     SCMP_SYS(openat2), SCMP_SYS(creat),  SCMP_SYS(open_by_handle_at),
        SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(execve), SCMP_SYS(execveat)};
    for (int call : refused)
        if (const int r = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0); r != 0)
            return std::string("seccomp_rule_add: ") + std::strerror(-r);
    if (const int r = ::seccomp_load(ctx); r != 0) return std::string("seccomp_load: ") + std::strerror(-r);
    return std::nullopt;
}

}  // namespace tavrel::script::engine
