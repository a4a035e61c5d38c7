#pragma once
// The application's settings mapped once to the HTTP client's options: the request's own
// settings win over the defaults; connect time-out at least 100 ms, and no time-out longer than
// the client keeps (`longest_timeout`); the response limit from
// maxResponseMb (0: 1 MiB, above 2048: 2 GiB); blank TLS paths absent. A proxy setting that does
// not parse gives the "network" error of the client's proxy message (network kind "proxy").
#include "api/error.hpp"
#include "engine/http/options.hpp"

namespace tavrel::workspace {
struct Settings;
struct RequestSettings;
}  // namespace tavrel::workspace

namespace tavrel::api::send {

// The settings' TLS files (blank paths absent) and their server certificate check.
engine::http::TlsOptions tls_files(const workspace::Settings& settings);

std::expected<engine::http::ClientOptions, ApiError> effective_client_options(
    const workspace::Settings& settings, const workspace::RequestSettings& request_settings);

}  // namespace tavrel::api::send
