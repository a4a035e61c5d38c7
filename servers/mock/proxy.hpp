#pragma once
// The fallback proxy of an HTTP mock: a request that matches no route is forwarded to the
// backend and its answer relayed unchanged (redirects and encodings included). A header on every
// forwarded request lets a mock recognise a request that came back to it.
#include <optional>
#include <string>
#include <string_view>

#include "servers/core/stop.hpp"
#include "servers/http/message.hpp"
#include "servers/mock/handler.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers::mock {

class HttpExchange;

struct ProxyInputs {
    std::string proxy_url;  // may hold templates
    workspace::ResolveContext variables;
    std::string method;
    std::string target;  // path and query as received
    http::Headers headers;
    std::string body;
    bool is_head = false;
    std::optional<std::string_view> origin;
    bool cors = false;
    StopToken cancel;
    std::optional<HttpClient> client;
};

inline constexpr std::string_view loop_guard_header = "x-tavrel-forwarded";

// Always finishes the exchange (502 with a JSON error when the backend cannot answer).
core::Task<http::ServiceResult> proxy_request(ProxyInputs in, HttpExchange& exchange);

// The forwarded request's headers: title-cased names, without content-length, host, hop-by-hop
// headers and those the request's Connection header names; the loop guard appended.
http::Headers forwarded_request_headers(const http::Headers& headers, const std::vector<std::string>& tokens);

}  // namespace tavrel::servers::mock
