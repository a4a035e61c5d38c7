#include "api/tools/cert_decode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/methods/blocking.hpp"
#include "api/methods/route.hpp"
#include "api/params/tools.hpp"
#include "engine/tls_inspect/cert_decode.hpp"

namespace tavrel::api::tools {

namespace {

namespace ti = engine::tls_inspect;

constexpr std::size_t max_cert_file = 1048576;

// The whole file, at most 1 MiB.
std::expected<std::string, ApiError> read_cert_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(ApiError::make("io", fmt::format("Could not open {}: {}", path, std::strerror(errno))));
    std::string out;
    char buf[65536];
    while (true) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto why = std::strerror(errno);
            ::close(fd);
            return std::unexpected(ApiError::make("io", fmt::format("Could not read {}: {}", path, why)));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > max_cert_file) {
            ::close(fd);
            return std::unexpected(ApiError::invalid_input(fmt::format("{} is larger than 1 MB", path)));
        }
    }
    ::close(fd);
    return out;
}

std::expected<ti::DecodeResult, ApiError> decode_job(const params::CertDecodeParams& p) {
    std::string input;
    if (p.text) {
        input = *p.text;
    } else if (p.path) {
        auto read = read_cert_file(*p.path);
        if (!read) return std::unexpected(read.error());
        input = std::move(*read);
    } else {
        return std::unexpected(ApiError::invalid_input("Give text or path"));
    }
    auto decoded = ti::decode_certificates(input);
    if (!decoded) return std::unexpected(ApiError::invalid_input(decoded.error()));
    return std::move(*decoded);
}

}  // namespace

core::Task<ApiResult> cert_decode(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::CertDecodeParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    // Captured through a shared handle: coroutine frames may move their temporaries bytewise.
    const auto job = std::make_shared<const params::CertDecodeParams>(std::move(*params));
    auto done_task = on_blocking(*api, [job] { return decode_job(*job); });
    auto done = co_await std::move(done_task);
    if (!done) co_return std::unexpected(done.error());
    if (!*done) co_return std::unexpected(done->error());
    co_return rec::to_value(**done);
}

}  // namespace tavrel::api::tools
