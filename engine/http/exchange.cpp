#include "engine/http/exchange.hpp"

#include <fmt/format.h>

#include "engine/http/connection.hpp"
#include "engine/http/place_approval.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/http3/exchange.hpp"

namespace tavrel::engine::http {

namespace {

using workspace::HttpVersionPref;

// Bytes of a 401 body read and thrown away before answering its challenge.
constexpr std::size_t challenge_drain_limit = 1 << 20;

bool is_not_authorization(const Header& row) { return !iequals(row.name, "authorization"); }

Headers with_authorization(const Headers& rows, std::string value) {
    Headers out;
    for (const auto& r : rows)
        if (is_not_authorization(r)) out.push_back(r);
    out.push_back(authorization_header_pair(std::move(value)));
    return out;
}

core::Task<void> drain(BodyStream& body) {
    std::size_t seen = 0;
    while (seen <= challenge_drain_limit) {
        auto chunk = co_await body.next_chunk();
        if (!chunk || !*chunk) co_return;
        seen += (*chunk)->size();
    }
}

Result<std::shared_ptr<ChallengeResponder>> responder_for(const ClientOptions& o, bool answer_challenges) {
    if (!answer_challenges || !o.challenge_responder) return std::shared_ptr<ChallengeResponder>{};
    if (o.http_version == HttpVersionPref::http3)
        return fail(ErrorKind::invalid_request,
                    "Digest and NTLM need HTTP/1.1 or HTTP/2: choose another HTTP version in the request's settings");
    return o.challenge_responder;
}

}  // namespace

core::Task<Result<ExchangeResult>> execute_request(TlsConfigCache& tls_cache, PreparedRequest request,
                                                   const ClientOptions& options, CookieJar* cookie_jar,
                                                   bool accept_compressed, bool answer_challenges) {
    auto responder = responder_for(options, answer_challenges);
    if (!responder) co_return std::unexpected(responder.error());
    if (options.http_version == HttpVersionPref::http3) {
        if (request.url.scheme != "https")
            co_return fail(
                ErrorKind::invalid_request,
                fmt::format("HTTP/3 needs an https:// URL (QUIC is always encrypted), got '{}'. Use https:// "
                            "or choose HTTP/1.1 or HTTP/2.",
                            url::mask_password(request.url.href())));
        const auto host = std::string(strip_brackets(request.url.host));
        if (options.proxy.proxy_for(host, true))
            co_return fail(
                ErrorKind::proxy,
                fmt::format("HTTP/3 can't go through an HTTP proxy; turn off the proxy for {} (add it to the "
                            "proxy bypass list) or use HTTP/1.1/2",
                            host));
        co_return co_await http3::execute_h3_request(tls_cache, std::move(request), options, cookie_jar,
                                                     accept_compressed);
    }

    const auto& u = request.url;
    const bool secure = u.scheme == "https";
    if (u.host.empty())
        co_return fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", url::mask_password(u.href())));
    const std::string host(strip_brackets(u.host));
    const std::uint16_t port = u.port.value_or(url::default_port(u.scheme).value_or(secure ? 443 : 80));
    const ProxyUrl* proxy = options.proxy.proxy_for(host, secure);

    AlpnChoice alpn = AlpnChoice::auto_;
    if (*responder && (*responder)->needs_http1()) {
        if (options.http_version == HttpVersionPref::http2) co_return std::unexpected(ntlm_needs_http1_error());
        alpn = AlpnChoice::http1;
    } else if (options.http_version == HttpVersionPref::http1) {
        alpn = AlpnChoice::http1;
    } else if (options.http_version == HttpVersionPref::http2) {
        alpn = AlpnChoice::http2;
    }

    ConnectTarget target;
    target.timeout = options.connect_timeout;
    target.host = host;
    target.tls_files = options.tls_files;
    if (proxy) target.proxy = *proxy;
    target.port = port;
    target.tls = secure;
    target.alpn = alpn;
    auto transport = co_await connect_transport(std::move(target), tls_cache);
    if (!transport) co_return std::unexpected(transport.error());
    if (options.on_connected) options.on_connected();

    ExchangeResult out;
    bool use_h2 = false;
    if (secure) {
        use_h2 = transport->tls && transport->tls->alpn == "h2";
        if (options.http_version == HttpVersionPref::http2 && !use_h2)
            co_return std::unexpected(http2_not_agreed_error());
    } else if (options.http_version == HttpVersionPref::http2) {
        // Through a forwarding proxy the request goes as HTTP/1.1.
        use_h2 = !transport->via_proxy;
    }

    auto rows = build_request_headers(request, options, cookie_jar,
                                      {.proxy_in_head = transport->via_proxy,
                                       .proxy = proxy,
                                       .omit_host = use_h2,
                                       .accept_compressed = accept_compressed});
    bool user_authorization = false;
    for (const auto& r : request.headers) user_authorization = user_authorization || !is_not_authorization(r);
    if (user_authorization) *responder = nullptr;
    if (*responder)
        if (auto first = (*responder)->initial_header()) rows = with_authorization(rows, std::move(*first));

    auto target_text = use_h2 ? build_request_uri(u, true, host_header_value(rows))
                              : build_request_uri(u, transport->via_proxy, std::nullopt);
    if (!target_text) co_return std::unexpected(target_text.error());
    const auto version = use_h2 ? HttpVersion::http2 : HttpVersion::http11;
    auto head = build_request_head(request.method, *target_text, version, rows);
    if (!head) co_return std::unexpected(head.error());

    const auto first_byte_start = Clock::now();
    std::shared_ptr<detail::Connection> conn;
    if (use_h2) {
        auto c = co_await detail::http2_handshake(std::move(transport->stream), host);
        if (!c) co_return std::unexpected(c.error());
        conn = std::move(*c);
    } else {
        conn = detail::make_http1_connection(std::move(transport->stream), host);
    }
    auto response = co_await conn->send(conn, *head, request.body);
    if (!response) co_return std::unexpected(detail::exchange_error(response.error()));
    Headers sent_rows = std::move(head->headers);

    // One challenge round: answer a 401 on the same connection, or on a new one when the server
    // closes this one and the scheme allows it.
    if (*responder && response->head.status == 401) {
        workspace::auth::ChallengeRound round;
        round.status = response->head.status;
        round.www_authenticate = header_values(response->head.headers, "www-authenticate");
        round.method = request.method;
        round.uri = request_target_path(u.path_and_query());
        round.body = std::string(request.body_view());
        auto answer = (*responder)->respond(round);
        if (!answer) co_return fail(ErrorKind::protocol, answer.error());
        if (std::holds_alternative<std::string>(*answer)) {
            const bool closing = response->head.version == HttpVersion::http10 ||
                                 asks_to_close(header_text(response->head.headers, "connection"));
            co_await drain(*response->body);
            response->body.reset();
            const bool same_connection = (*responder)->needs_http1();
            if (!closing || same_connection) {
                auto new_rows = with_authorization(sent_rows, std::get<std::string>(std::move(*answer)));
                auto again = build_request_head(request.method, *target_text, version, new_rows);
                if (!again) co_return std::unexpected(again.error());
                auto second = co_await detail::send_on_connection(conn, std::move(*again), request.body);
                if (!second) {
                    if (same_connection)
                        co_return fail(ErrorKind::io,
                                       fmt::format("The server closed the connection during the NTLM handshake ({})",
                                                   second.error().message));
                    co_return std::unexpected(detail::exchange_error(second.error()));
                }
                response = std::move(second);
                sent_rows = std::move(new_rows);
            } else {
                PreparedRequest retry = request;
                retry.headers = with_authorization(request.headers, std::get<std::string>(std::move(*answer)));
                conn.reset();
                co_return co_await execute_request(tls_cache, std::move(retry), options, cookie_jar, accept_compressed,
                                                   false);
            }
        }
    }

    out.timing.ttfb_ms = timing_ms(Clock::now() - first_byte_start);
    out.timing.dns_ms = timing_ms(transport->timings.dns);
    out.timing.connect_ms = timing_ms(transport->timings.connect);
    out.timing.tls_ms = timing_ms(transport->timings.tls);
    out.head = std::move(response->head);
    out.body = std::move(response->body);
    out.method = request.method;
    out.url = u.href();
    out.protocol = use_h2 ? "HTTP/2" : "HTTP/1.1";
    out.request_headers = std::move(sent_rows);
    if (proxy) out.proxy = fmt::format("{}:{}", proxy->host, proxy->port);
    out.request_body_size = request.body_view().size();
    out.remote_ip = transport->remote_ip;
    out.tls = std::move(transport->tls);
    co_return out;
}

Result<void> check_host_approval(const HostApproval& hook, std::string_view host) {
    const auto normal = ascii_lower(strip_brackets(host));
    if (hook.allows_host(normal)) return {};
    return fail(ErrorKind::not_allowed, fmt::format("Requests to {} need the user's approval", normal));
}

Result<void> check_place_approval(const HostApproval& hook, std::string_view host, std::uint16_t port) {
    const auto* places = dynamic_cast<const PlaceApproval*>(&hook);
    if (!places) return check_host_approval(hook, host);
    const auto normal = ascii_lower(strip_brackets(host));
    if (places->allows_place(normal, port)) return {};
    return fail(ErrorKind::not_allowed, fmt::format("Requests to {} need the user's approval", normal));
}

core::Task<Result<RedirectOutcome>> follow_redirects(EngineRequest request, TlsConfigCache& tls_cache,
                                                     const ClientOptions& options, CookieJar* cookie_jar,
                                                     bool accept_compressed) {
    auto current = prepare_request(request);
    if (!current) co_return std::unexpected(current.error());
    const auto origin = current->url.origin();
    const auto start = Clock::now();
    RedirectOutcome out;
    for (;;) {
        if (options.host_approval) {
            const auto& u = current->url;
            const auto port = u.port ? u.port : url::default_port(u.scheme);
            if (auto ok = check_place_approval(*options.host_approval, u.host, port.value_or(0)); !ok)
                co_return std::unexpected(ok.error());
        }
        const bool answer = current->url.origin() == origin;
        auto ex = co_await execute_request(tls_cache, *current, options, cookie_jar, accept_compressed, answer);
        if (!ex) co_return std::unexpected(ex.error());
        if (cookie_jar) {
            const auto& u = current->url;
            cookie_jar->store_response_cookies({u.scheme, u.host, u.path},
                                               header_values(ex->head.headers, "set-cookie"));
        }
        const auto status = ex->head.status;
        const auto location = header_text(ex->head.headers, "location");
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!location || !options.follow_redirects_enabled || !redirect) {
            out.final = std::move(*ex);
            co_return out;
        }
        if (out.hops.size() >= options.max_redirects)
            co_return fail(ErrorKind::too_many_redirects,
                           fmt::format("Stopped after {} redirects (last: {})", out.hops.size(),
                                       url::mask_password(current->url.href())));
        out.hops.push_back({current->method, current->url.href(), status, *location});
        ex->body.reset();  // the redirect's body is never read; its connection closes
        auto next = redirect_request(std::move(*current), status, *location);
        if (!next) co_return std::unexpected(next.error());
        current = std::move(next);
        out.redirect_time = Clock::now() - start;
    }
}

}  // namespace tavrel::engine::http
