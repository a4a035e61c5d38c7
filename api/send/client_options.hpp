#pragma once
// The application's settings mapped once to the HTTP client's options: the request's own
// settings win over the defaults; connect time-out at least 100 ms, and no time-out longer than
// the client keeps (`longest_timeout`); the response limit from
// maxResponseMb (0: 1 MiB, above 2048: 2 GiB); blank TLS paths absent. A proxy setting that does
// not parse gives the "network" error of the client's proxy message (network kind "proxy").
// The proxy setting itself maps to the client's proxy configuration in proxy_config.
#include "api/error.hpp"
#include "engine/http/options.hpp"

namespace tavrel::workspace {
struct Settings;
struct RequestSettings;
struct ProxyMode;
}  // namespace tavrel::workspace

namespace tavrel::api::send {

// "none": no proxy; "system": the environment's proxies; "manual": its URL for both kinds, with its
// bypass list (a blank URL: no proxy). A URL that does not parse gives the client's proxy error.
engine::http::Result<engine::http::ProxyConfig> proxy_config(const workspace::ProxyMode& mode);

// The settings' TLS files (blank paths absent) and their server certificate check.
engine::http::TlsOptions tls_files(const workspace::Settings& settings);

std::expected<engine::http::ClientOptions, ApiError> client_options(const workspace::Settings& settings,
                                                                    const workspace::RequestSettings& request_settings);

}  // namespace tavrel::api::send
