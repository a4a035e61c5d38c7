#include "api/imports/approved_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace tavrel::api::imports {

namespace {

struct ApprovedFd {
    int fd = -1;
    explicit ApprovedFd(int f) : fd(f) {}
    ApprovedFd(const ApprovedFd&) = delete;
    ApprovedFd& operator=(const ApprovedFd&) = delete;
    ~ApprovedFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::unexpected<ApiError> approved_io_error(const std::string& path, std::string_view reason) {
    return std::unexpected(ApiError::make(ErrorCode::io, fmt::format("Could not read {}: {}", path, reason)));
}

std::unexpected<ApiError> approved_errno_error(const std::string& path, int err) {
    // O_NOFOLLOW answers ELOOP for a link; a link on the way to a folder opened O_DIRECTORY
    // answers ENOTDIR (the link itself is no folder).
    if (err == ELOOP || err == ENOTDIR) return approved_io_error(path, "links are not followed for AI agents");
    return approved_io_error(path, std::generic_category().message(err));
}

std::vector<std::string> approved_path_parts(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto next = path.find('/', at);
        const auto end = next == std::string::npos ? path.size() : next;
        if (end > at) out.push_back(path.substr(at, end - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

}  // namespace

std::expected<std::string, ApiError> read_approved_file(const std::string& path, std::uint64_t limit) {
    const auto parts = approved_path_parts(path);
    if (parts.empty()) return approved_io_error(path, "no file is named");
    const bool absolute = path.starts_with('/');
    ApprovedFd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return approved_errno_error(path, errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir.fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return approved_errno_error(path, errno);
        ::close(dir.fd);
        dir.fd = next;
    }
    // Non-blocking: a FIFO must not wait for a writer; it is refused below as no regular file.
    ApprovedFd file(::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) return approved_errno_error(path, errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return approved_errno_error(path, errno);
    if (!S_ISREG(st.st_mode)) return std::unexpected(ApiError::invalid_input(fmt::format("{} is not a file", path)));
    const auto too_large = [] { return std::unexpected(ApiError::invalid_input("File is larger than 50 MB")); };
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    // Up to one byte past the limit: a file that grew since fstat still counts.
    while (bytes.size() <= limit) {
        const auto n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return approved_errno_error(path, errno);
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    if (bytes.size() > limit) return too_large();
    return bytes;
}

}  // namespace tavrel::api::imports
