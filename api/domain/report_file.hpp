#pragma once
// A report written where the user asked for it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrel::api {

// One plain write of the whole report to the user's file, created or truncated in place (not the
// temporary file and rename of workspace files): a link there is written through, an existing
// file keeps its permissions, and no folder is made for it. The system's error text on failure.
inline std::optional<std::string> write_report_file(const std::string& path, std::string_view text) {
    const auto failure = [](int err) { return std::error_code(err, std::generic_category()).message(); };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failure(errno);
    while (!text.empty()) {
        const auto n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return failure(err);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return failure(errno);
    return std::nullopt;
}

}  // namespace tavrel::api
