#include "api/send/client_options.hpp"

#include <algorithm>

#include "core/text/trim.hpp"
#include "workspace/model/request_settings.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::api::send {

namespace {
std::optional<std::string> path_or_none(std::string_view text) {
    const auto t = text::trim(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}
constexpr std::uint64_t mib = std::uint64_t{1} << 20;
// A time-out setting in milliseconds as the client's duration: longer than the client keeps
// means the longest it keeps (a larger count would not fit the clock's deadlines).
std::chrono::milliseconds timeout_of(std::uint64_t ms) {
    const auto longest = static_cast<std::uint64_t>(engine::http::longest_timeout.count());
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, longest)));
}
}  // namespace

engine::http::TlsOptions tls_files(const workspace::Settings& settings) {
    engine::http::TlsOptions files;
    files.ca_cert_path = path_or_none(settings.tls.ca_cert_path);
    files.client_cert_path = path_or_none(settings.tls.client_cert_path);
    files.client_key_path = path_or_none(settings.tls.client_key_path);
    files.verify_tls = settings.request.verify_tls;
    return files;
}

std::expected<engine::http::ClientOptions, ApiError> effective_client_options(const workspace::Settings& settings,
                                                                              const workspace::RequestSettings& rs) {
    const auto& d = settings.request;
    engine::http::ClientOptions o;
    const auto timeout_ms = rs.timeout_ms.value_or(d.timeout_ms);
    if (timeout_ms != 0) o.timeout = timeout_of(timeout_ms);
    o.connect_timeout = timeout_of(std::max<std::uint64_t>(d.connect_timeout_ms, 100));
    o.follow_redirects_enabled = rs.follow_redirects.value_or(d.follow_redirects);
    o.max_redirects = rs.max_redirects.value_or(d.max_redirects);
    o.http_version = rs.http_version.value_or(d.http_version);
    o.decompress = rs.decompress.value_or(d.decompress);
    o.tls_files = tls_files(settings);
    o.tls_files.verify_tls = rs.verify_tls.value_or(d.verify_tls);
    o.send_default_headers = d.send_default_headers;
    const std::uint64_t mb = d.max_response_mb;
    o.max_response_bytes = mb == 0 ? mib : std::min<std::uint64_t>(mb, 2048) * mib;
    auto proxy = engine::http::ProxyConfig::from_settings(settings.proxy);
    if (!proxy) {
        ApiError e = ApiError::make(ErrorCode::network, proxy.error().message);
        e.network_kind = to_network_kind(proxy.error().kind);
        return std::unexpected(std::move(e));
    }
    o.proxy = std::move(*proxy);
    return o;
}

}  // namespace tavrel::api::send
