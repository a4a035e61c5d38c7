#include "engine/http3/exchange.hpp"

#include <chrono>

#include "engine/http/proxy.hpp"
#include "engine/http3/h3.hpp"

namespace tavrel::engine::http3 {

namespace {

// The response body as the send pipeline reads every version's: chunk by chunk from the H3Body,
// which holds the connection until this is released.
class H3BodyStream final : public http::BodyStream {
public:
    explicit H3BodyStream(H3Body body) : body_(std::move(body)) {}
    core::Task<http::Result<std::optional<std::string>>> next_chunk() override { return h3_next_chunk(body_); }

private:
    H3Body body_;
};

}  // namespace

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
    H3RequestHead h3;
    h3.method = head->method;
    h3.authority = std::string(rest.substr(0, slash));
    h3.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    h3.headers = head->headers;

    auto connection = co_await h3_connect(options.connect_timeout, std::string(http::strip_brackets(u.host)),
                                          u.port.value_or(443), options.tls_files, tls_cache);
    if (!connection) co_return std::unexpected(connection.error());
    // What the result reports of the connection, taken before the exchange consumes it.
    auto tls = connection->tls;
    const auto remote_ip = connection->remote_addr.address().to_string();
    const auto dns = connection->dns;
    const auto connect = connection->connect;
    const auto tls_time = connection->tls_time;
    const auto first_byte_start = std::chrono::steady_clock::now();
    auto r = co_await h3_exchange(std::move(*connection), std::move(h3), request.body);
    if (!r) co_return std::unexpected(r.error());
    const auto ttfb = std::chrono::steady_clock::now() - first_byte_start;

    http::ExchangeResult out;
    out.timing.dns_ms = http::timing_ms(dns);
    out.timing.connect_ms = http::timing_ms(connect);
    out.timing.tls_ms = http::timing_ms(tls_time);  // zero: the TLS handshake is part of QUIC's connect
    out.timing.ttfb_ms = http::timing_ms(ttfb);
    out.head = std::move(r->head);
    out.body = std::make_unique<H3BodyStream>(std::move(r->body));
    out.method = request.method;
    out.url = u.href();
    out.protocol = "HTTP/3";
    out.request_headers = std::move(head->headers);
    out.request_body_size = request.body_view().size();
    out.remote_ip = remote_ip;
    out.tls = std::move(tls);
    co_return out;
}

}  // namespace tavrel::engine::http3
