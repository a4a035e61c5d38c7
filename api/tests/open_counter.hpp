#pragma once
// How many times each watched file was opened, as the kernel reports it (inotify): a test counts
// the reads of a workspace file with no seam in the code that reads it. An open and its close are
// two events, so two opens of one file in a row are never merged into one.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace tavrel::api::testing {

class OpenCounter {
public:
    OpenCounter() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // Watches `file` under `name`; false when it cannot be watched (no such file).
    bool watch(const std::filesystem::path& file, std::string name) {
        const int wd = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
        if (wd < 0) return false;
        names_[wd] = std::move(name);
        return true;
    }
    // The opens of each watched file since the last call, by its name (0 for those not opened).
    std::map<std::string, int> take() {
        std::map<std::string, int> out;
        for (const auto& [wd, name] : names_) out[name] = 0;
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const auto n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & IN_OPEN) != 0) ++out[names_[e->wd]];
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int fd_;
    std::map<int, std::string> names_;
};

}  // namespace tavrel::api::testing
