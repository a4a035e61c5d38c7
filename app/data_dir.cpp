#include "app/data_dir.hpp"

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "app/config.hpp"

namespace tavrel::app {

std::expected<std::filesystem::path, std::string> resolve_data_dir(const EnvLookup& env) {
    if (auto forced = env("TAVREL_DATA_DIR"); forced && !forced->empty()) return std::filesystem::path(*forced);
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg) / config::identifier;
    std::optional<std::string> home = env("HOME");
    if (!home || home->empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || home->empty()) return std::unexpected("no home folder: HOME is unset and the user has none");
    return std::filesystem::path(*home) / ".local" / "share" / config::identifier;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir() {
    return resolve_data_dir([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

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
