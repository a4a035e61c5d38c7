#include "api/script/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace tavrel::api::script {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ApiError read_error(const std::string& path, std::string_view why) {
    return ApiError::make(ErrorCode::io, fmt::format("Could not read {}: {}", path, why));
}

// The bytes of the file, at most limit + 1 of them; with `text`, refused unless they are UTF-8.
std::expected<std::string, ApiError> read_limited(const std::string& path, std::uint64_t limit, bool text) {
    if (path.find('\0') != std::string::npos)
        return std::unexpected(
            ApiError::make(ErrorCode::io, fmt::format("Could not open {}: {}", path, std::strerror(EINVAL))));
    // O_NONBLOCK: opening a FIFO without a writer must not hang; the handle is refused below anyway.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return std::unexpected(
            ApiError::make(ErrorCode::io, fmt::format("Could not open {}: {}", path, std::strerror(errno))));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_error(path, std::strerror(errno)));
    if (S_ISDIR(st.st_mode)) return std::unexpected(read_error(path, std::strerror(EISDIR)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(read_error(path, "not a regular file"));

    const std::uint64_t want = limit == UINT64_MAX ? limit : limit + 1;
    std::string out;
    char buf[65536];
    while (out.size() < want) {
        const auto room = std::min<std::uint64_t>(sizeof buf, want - out.size());
        const auto n = ::read(fd.get(), buf, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_error(path, std::strerror(errno)));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    // Past the limit the last character may be cut by the read itself; only bytes that are wrong in
    // their own right count as invalid.
    if (text) {
        const auto valid = core::text::utf8_valid_prefix(out);
        if (valid < out.size() &&
            !(out.size() > limit && core::text::is_cut_utf8_sequence(std::string_view(out).substr(valid))))
            return std::unexpected(read_error(path, "stream did not contain valid UTF-8"));
    }
    if (out.size() > limit)
        return std::unexpected(
            ApiError::invalid_input(fmt::format("{} is larger than {} MB", path, limit / 1'048'576)));
    return out;
}

}  // namespace

std::expected<std::string, ApiError> read_text_file_limited(const std::string& path, std::uint64_t limit) {
    return read_limited(path, limit, true);
}

std::expected<std::string, ApiError> read_limited_file(const std::string& path, std::uint64_t limit) {
    return read_limited(path, limit, false);
}

}  // namespace tavrel::api::script
