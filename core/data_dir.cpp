#include "core/data_dir.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/log/log.hpp"

namespace tavrel::core {

namespace {

constexpr mode_t kPrivate = S_IRWXU;

std::string shown(const std::filesystem::path& p) { return p.string(); }

}  // namespace

std::expected<std::optional<std::string>, std::string> make_data_dir_private(const std::filesystem::path& dir) {
    if (dir.empty()) return std::unexpected(std::string("the data folder has no name"));
    // Parents such as ~/.local/share are shared places: they keep the mode the umask gives.
    if (const auto parent = dir.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);  // a failure shows in the mkdir below
    }
    bool created = false;
    if (::mkdir(dir.c_str(), kPrivate) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        return std::unexpected(fmt::format("Could not create {}: {}", shown(dir), std::strerror(errno)));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return std::unexpected(fmt::format("Could not open {}: {}", shown(dir), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", shown(dir)));
    const mode_t mode = st.st_mode & 07777;
    // A folder just made differs from 0700 only by what the umask took away; an older one keeps
    // its owner's bits and loses those of everybody else.
    const mode_t wanted = created ? kPrivate : (mode & ~static_cast<mode_t>(S_IRWXG | S_IRWXO));
    if (mode == wanted || st.st_uid != ::geteuid()) return std::optional<std::string>{};
    if (::chmod(dir.c_str(), wanted) != 0)
        return std::unexpected(
            fmt::format("Could not make {} readable by its owner only: {}", shown(dir), std::strerror(errno)));
    if (created) return std::optional<std::string>{};
    return std::optional<std::string>(
        fmt::format("the data folder {} had mode {:04o}; it is now readable by its "
                    "owner only ({:04o})",
                    shown(dir), static_cast<unsigned>(mode), static_cast<unsigned>(wanted)));
}

std::expected<void, std::string> prepare_data_dir(const std::filesystem::path& dir) {
    auto made = make_data_dir_private(dir);
    if (!made) return std::unexpected(made.error());
    if (*made) log::warn("core::data_dir", **made);
    return {};
}

}  // namespace tavrel::core
