#include "engine/http3/exchange.hpp"

#include "engine/http/proxy.hpp"
#include "engine/http3/h3.hpp"

namespace tavrel::engine::http3 {

core::Task<http::Result<http::ExchangeResult>> execute_h3_request(http::TlsConfigCache& tls_cache,
                                                                  http::PreparedRequest request,
                                                                  const http::ClientOptions& options,
                                                                  http::CookieJar* cookie_jar, bool accept_compressed) {
    const auto& u = request.url;
    auto rows = http::build_request_headers(request, options, cookie_jar,
                                            {.omit_host = true, .accept_compressed = accept_compressed});
    auto target_text = http::build_request_uri(u, true, http::host_header_value(rows));
    if (!target_text) co_return std::unexpected(target_text.error());
    auto head = http::build_request_head(request.method, *target_text, http::HttpVersion::http3, rows);
    if (!head) co_return std::unexpected(head.error());

    // The absolute target carries scheme, authority and path.
    std::string_view t = head->target;
    const auto rest = t.substr(t.find("://") + 3);
    const auto slash = rest.find('/');
    H3Request h3;
    h3.method = head->method;
    h3.authority = std::string(rest.substr(0, slash));
    h3.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    h3.headers = head->headers;
    h3.body = request.body;

    H3Target target;
    target.timeout = options.connect_timeout;
    target.host = std::string(http::strip_brackets(u.host));
    target.port = u.port.value_or(443);
    target.tls = options.tls_files;
    auto r = co_await h3_send(std::move(target), std::move(h3), tls_cache);
    if (!r) co_return std::unexpected(r.error());

    http::ExchangeResult out;
    out.timing.dns_ms = http::timing_ms(r->dns);
    out.timing.connect_ms = http::timing_ms(r->connect);
    out.timing.tls_ms = 0;  // the TLS handshake is part of QUIC's connect
    out.timing.ttfb_ms = http::timing_ms(r->ttfb);
    out.head = std::move(r->head);
    out.body = std::move(r->body);
    out.method = request.method;
    out.url = u.href();
    out.protocol = "HTTP/3";
    out.request_headers = std::move(head->headers);
    out.request_body_size = request.body_view().size();
    out.remote_ip = std::move(r->remote_ip);
    out.tls = std::move(r->tls);
    co_return out;
}

}  // namespace tavrel::engine::http3
