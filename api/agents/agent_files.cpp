#include "api/agents/agent_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::agents {

namespace {

constexpr std::string_view kCollectionParts[] = {"requests",  "environments", "servers",    "loadtests",
                                                 "scenarios", ".git",         "tavrel.yaml"};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

std::string error_text(int e) { return std::strerror(e); }

AgentWriteError refused(std::string m) { return {true, std::move(m)}; }
AgentWriteError failed(std::string m) { return {false, std::move(m)}; }

// Names the full path up to the link.
std::string link_message(std::string_view so_far) {
    return fmt::format("{} is a link; Tavrel doesn't write through links", so_far);
}

std::string temp_name(std::string_view target) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format(".{}.{:016x}.tmp", target, rng());
}

}  // namespace

std::expected<AgentFilePath, std::string> check_agent_file_path(const std::filesystem::path& root,
                                                                std::string_view path) {
    std::string cleaned(text::trim(path));
    for (auto& c : cleaned)
        if (c == '\\') c = '/';
    if (cleaned.empty() || cleaned.front() == '/')
        return std::unexpected(std::string("path must be relative to the workspace folder, e.g. fixtures/avatar.png"));
    AgentFilePath out;
    std::size_t at = 0;
    while (at <= cleaned.size()) {
        auto end = cleaned.find('/', at);
        if (end == std::string::npos) end = cleaned.size();
        const std::string_view part(cleaned.data() + at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..")
            return std::unexpected(std::string("path can't leave the workspace folder (no .. or drive letters)"));
        if (workspace::is_reserved_file_name(part) || part.back() == ' ' || part.back() == '.')
            return std::unexpected(fmt::format("\"{}\" can't be a file or folder name on every system", part));
        out.parts.emplace_back(part);
    }
    if (out.parts.empty()) return std::unexpected(std::string("path names no file"));
    for (auto kept : kCollectionParts)
        if (text::iequals(out.parts.front(), kept))
            return std::unexpected(
                fmt::format("{} belongs to Tavrel: save requests, environments, servers, load tests and scenarios with "
                            "their own tools",
                            out.parts.front()));
    // Hidden names hold what other programs run or read later (.github, .vscode, .envrc).
    for (const auto& part : out.parts)
        if (part.front() == '.')
            return std::unexpected(
                fmt::format("\"{}\" starts with \".\": agents can't write hidden files or folders (other programs run "
                            "what they hold)",
                            part));
    out.absolute = root;
    for (const auto& part : out.parts) out.absolute /= part;
    std::filesystem::path so_far = root;
    std::string shown;
    for (const auto& part : out.parts) {
        so_far /= part;
        shown += shown.empty() ? part : "/" + part;
        struct stat st {};
        if (::lstat(so_far.c_str(), &st) != 0) break;  // nothing more on disk below here
        if (S_ISLNK(st.st_mode)) return std::unexpected(link_message(so_far.string()));
    }
    return out;
}

AgentFileState agent_file_state(const AgentFilePath& path) {
    struct stat st {};
    if (::lstat(path.absolute.c_str(), &st) != 0) return AgentFileState::missing;
    return S_ISREG(st.st_mode) ? AgentFileState::file : AgentFileState::other;
}

std::expected<bool, AgentWriteError> write_agent_file(const std::filesystem::path& root, const AgentFilePath& path,
                                                      std::string_view content, bool overwrite,
                                                      std::string_view shown) {
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(failed(fmt::format("Could not open {}: {}", root.string(), error_text(errno))));
    // Any folder that cannot be made, a file on the way included, fails the write under the name
    // of the file's own folder.
    const auto parent = path.absolute.parent_path().string();
    std::filesystem::path made = root;
    for (std::size_t i = 0; i + 1 < path.parts.size(); ++i) {
        const auto& part = path.parts[i];
        made /= part;
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT) {
            if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(failed(fmt::format("Could not create {}: {}", parent, error_text(errno))));
            next = Fd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            const int e = errno;
            struct stat st {};
            if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return std::unexpected(refused(link_message(made.string())));
            return std::unexpected(failed(fmt::format("Could not create {}: {}", parent, error_text(e))));
        }
        dir = std::move(next);
    }
    const auto& name = path.parts.back();
    bool replaced = false;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return std::unexpected(refused(link_message(path.absolute.string())));
        if (!S_ISREG(st.st_mode)) return std::unexpected(refused(fmt::format("{} is a folder", shown)));
        if (!overwrite)
            return std::unexpected(
                refused(fmt::format("{} already exists; call again with overwrite: true to replace it", shown)));
        replaced = true;
    }
    const auto temp = temp_name(name);
    Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file)
        return std::unexpected(
            failed(fmt::format("Could not write {}: {}", path.absolute.string(), error_text(errno))));
    auto drop_temp = [&] { ::unlinkat(dir.get(), temp.c_str(), 0); };
    for (std::size_t done = 0; done < content.size();) {
        const auto n = ::write(file.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            drop_temp();
            return std::unexpected(
                failed(fmt::format("Could not write {}: {}", path.absolute.string(), error_text(e))));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) {
        const int e = errno;
        drop_temp();
        return std::unexpected(failed(fmt::format("Could not write {}: {}", path.absolute.string(), error_text(e))));
    }
    file = Fd();
    // Without overwrite the name must still be free: a file created while the user decided stays.
    const int moved = replaced ? ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str())
                               : ::renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        const int e = errno;
        drop_temp();
        if (e == EEXIST)
            return std::unexpected(
                refused(fmt::format("{} already exists; call again with overwrite: true to replace it", shown)));
        return std::unexpected(failed(fmt::format("Could not write {}: {}", path.absolute.string(), error_text(e))));
    }
    return replaced;
}

}  // namespace tavrel::api::agents
