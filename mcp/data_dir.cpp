#include "mcp/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/data_dir.hpp"
#include "core/log/log.hpp"

namespace tavrel::mcp {

std::expected<std::filesystem::path, std::string> resolve_user_data_dir(const EnvLookup& env) {
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg) / app_identifier;
    std::optional<std::string> home = env("HOME");
    if (!home || home->empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
    }
    if (!home || home->empty()) return std::unexpected("no home folder: HOME is unset and the user has none");
    return std::filesystem::path(*home) / ".local" / "share" / app_identifier;
}

std::expected<std::filesystem::path, std::string> resolve_data_dir(const EnvLookup& env) {
    if (auto forced = env("TAVREL_DATA_DIR"); forced && !forced->empty()) return std::filesystem::path(*forced);
    return resolve_user_data_dir(env);
}

namespace {

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_user_data_dir() { return resolve_user_data_dir(process_env); }

std::expected<std::filesystem::path, std::string> resolve_data_dir() { return resolve_data_dir(process_env); }

std::expected<std::filesystem::path, std::string> open_data_dir(const EnvLookup& env) {
    auto dir = resolve_user_data_dir(env);
    if (!dir) return dir;
    if (auto made = core::prepare_data_dir(*dir); !made) log::warn("mcp::data_dir", made.error());
    return dir;
}

std::expected<std::filesystem::path, std::string> open_data_dir() { return open_data_dir(process_env); }

}  // namespace tavrel::mcp
