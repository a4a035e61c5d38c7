#include "api/tools/cert_decode.hpp"

#include "api/session/blocking.hpp"
#include "api/domain/route.hpp"
#include "api/params/tools.hpp"
#include "api/script/read_file.hpp"
#include "engine/tls_inspect/cert_decode.hpp"

namespace tavrel::api::tools {

namespace {

namespace ti = engine::tls_inspect;

// A file is read whole up to this size, and never more than a byte past it. Its bytes are not held
// to UTF-8: a DER certificate is binary.
constexpr std::uint64_t max_cert_file = 1'048'576;

std::expected<ti::CertDecodeResult, ApiError> decode_job(const params::CertDecodeParams& p) {
    std::string input;
    if (p.text) {
        input = *p.text;
    } else if (p.path) {
        auto read = script::read_limited_file(*p.path, max_cert_file);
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
