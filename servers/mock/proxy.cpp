#include "servers/mock/proxy.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "core/url/url.hpp"
#include "engine/http/send.hpp"
#include "servers/core/limits.hpp"
#include "servers/mock/cors.hpp"
#include "servers/mock/exchange.hpp"
#include "servers/mock/reply.hpp"
#include "servers/mock/templates.hpp"

namespace tavrel::servers::mock {

using namespace boost::asio::experimental::awaitable_operators;

bool is_hop_by_hop_header(std::string_view n) {
    static constexpr std::string_view names[] = {"te",
                                                 "trailer",
                                                 "trailers",
                                                 "upgrade",
                                                 "connection",
                                                 "keep-alive",
                                                 "proxy-connection",
                                                 "transfer-encoding",
                                                 "proxy-authenticate",
                                                 "proxy-authorization"};
    return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

std::vector<std::string> answer_connection_tokens(const http::Headers& pairs) {
    std::vector<std::string> out;
    for (const auto& h : pairs) {
        if (!core::text::iequals(h.name, "connection")) continue;
        std::string_view rest = h.value;
        for (;;) {
            const auto comma = rest.find(',');
            out.push_back(core::text::ascii_lower(core::text::trim(rest.substr(0, comma))));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::string mask_url_passwords(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto sep = text.find("://", pos);
        if (sep == std::string_view::npos) break;
        // The URL starts after the last blank or quote before its scheme.
        auto start = text.find_last_of(" \t'\"(<", sep);
        start = start == std::string_view::npos || start < pos ? pos : start + 1;
        auto end = text.find_first_of(" \t'\")>", sep);
        if (end == std::string_view::npos) end = text.size();
        out.append(text.substr(pos, start - pos));
        out += core::url::mask_password(text.substr(start, end - start));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

http::Headers forwarded_request_headers(const http::Headers& headers, const std::vector<std::string>& tokens) {
    http::Headers out;
    for (const auto& p : header_pairs(headers)) {
        const auto lower = core::text::ascii_lower(p.name);
        if (lower == "content-length" || lower == "host" || is_hop_by_hop_header(lower)) continue;
        if (std::find(tokens.begin(), tokens.end(), lower) != tokens.end()) continue;
        out.push_back({p.name, p.value});
    }
    out.push_back({title_case_header_name(loop_guard_header), "1"});
    return out;
}

core::Task<http::ServiceResult> proxy_request(ProxyInputs in, HttpExchange& exchange) {
    static const std::string note_failed = "proxy failed";
    auto fail = [&](std::string text) {
        auto e = json_error_response(text);
        if (in.cors) apply_cors_headers(e.headers, in.origin);
        return exchange.finish_exchange(502, std::move(e.headers), std::move(e.body), in.is_head, note_failed);
    };
    std::string base(core::text::trim(render_mock_template(in.proxy_url, nullptr, in.variables)));
    while (base.ends_with('/')) base.pop_back();
    if (base.empty()) co_return fail("No backend URL is set for requests that match no route");
    if (http::has_header(in.headers, loop_guard_header))
        co_return fail("The request came back to the mock: the backend URL points at this server");
    if (!in.client || !in.client->tls_cache || !in.client->blocking)
        co_return fail("Could not reach the backend: no HTTP client is available");
    engine::http::EngineRequest forward;
    forward.method = in.method;
    const auto path_query = http::path_and_query(in.target);
    forward.url = base + (path_query.empty() || path_query.front() == '?' ? "/" : "") + std::string(path_query);
    forward.headers = forwarded_request_headers(in.headers, http::connection_tokens(in.headers));
    forward.body = std::make_shared<const std::string>(std::move(in.body));
    auto current = in.client->current ? in.client->current() : in.client->options;
    if (!current) co_return fail(fmt::format("Could not reach the backend: {}", mask_url_passwords(current.error())));
    auto options = std::move(*current);
    options.follow_redirects_enabled = false;
    options.decompress = false;
    options.send_default_headers = false;
    options.max_response_bytes = limits::proxy_answer_bytes;
    auto outcome = co_await (engine::http::http_send(std::move(forward), *in.client->tls_cache, *in.client->blocking,
                                                     std::move(options), nullptr) ||
                             in.cancel.wait());
    if (outcome.index() == 1) co_return fail("The client left");
    auto& sent = std::get<0>(outcome);
    if (!sent) co_return fail(fmt::format("Could not reach the backend: {}", mask_url_passwords(sent.error().message)));
    auto& answer = *sent;
    if (answer.truncated) co_return fail(fmt::format("The backend's answer is larger than {} MB", 50));
    const auto status = answer.head.status >= 100 && answer.head.status <= 999 ? answer.head.status : 502;
    const auto tokens = answer_connection_tokens(answer.head.headers);
    http::Headers headers;
    for (const auto& h : answer.head.headers) {
        const auto name = core::text::ascii_lower(h.name);
        if (name == "content-length" && !in.is_head) continue;
        if (is_hop_by_hop_header(name)) continue;
        if (std::find(tokens.begin(), tokens.end(), name) != tokens.end()) continue;
        if (!is_header_name(name) || !is_header_value(h.value)) continue;
        headers.push_back({name, h.value});
    }
    if (in.cors) apply_cors_headers(headers, in.origin);
    co_return exchange.finish_exchange(status, std::move(headers), std::move(answer.body), in.is_head,
                                       std::string("proxy"));
}

}  // namespace tavrel::servers::mock
