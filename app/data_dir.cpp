#include "app/data_dir.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrel::app {

void raise_open_file_limit(const std::function<std::optional<FileLimits>()>& read,
                           const std::function<bool(FileLimits)>& write) {
    constexpr unsigned long long kCandidates[] = {65536, 24576, 10240, 4096};
    const auto now = read();
    if (!now || now->soft >= kCandidates[0]) return;
    bool first = true;
    for (const auto candidate : kCandidates) {
        if (!first && now->soft >= candidate) return;
        first = false;
        if (write({std::min(now->hard, candidate), now->hard})) return;
    }
}

void raise_open_file_limit() {
    raise_open_file_limit(
        []() -> std::optional<FileLimits> {
            rlimit r{};
            if (getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
            return FileLimits{r.rlim_cur, r.rlim_max};
        },
        [](FileLimits l) {
            rlimit r{static_cast<rlim_t>(l.soft), static_cast<rlim_t>(l.hard)};
            return setrlimit(RLIMIT_NOFILE, &r) == 0;
        });
}

}  // namespace tavrel::app
