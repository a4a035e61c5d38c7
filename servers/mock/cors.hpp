#pragma once
// Cross-origin headers of mocks whose `cors` setting is on. Credentials are granted only to the
// loopback origins (http or https on localhost, 127.0.0.1 or [::1], any port), which get their
// origin echoed; any other origin gets "*" without credentials. A preflight that asks for a
// private-network request ("true", exactly) is allowed it, whatever its origin.
#include <optional>
#include <string_view>

#include "servers/http/message.hpp"

namespace tavrel::servers::mock {

// Completes the headers of an answer about to be sent.
void apply_cors_headers(http::Headers& headers, std::optional<std::string_view> origin);
// The headers of the answer to a preflight (the caller sends 204 and no body).
http::Headers cors_preflight_response(const http::Headers& request_headers);
// An origin of this machine's loopback addresses.
bool is_loopback_origin(std::string_view origin);

}  // namespace tavrel::servers::mock
