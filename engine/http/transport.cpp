#include "engine/http/transport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <functional>
#include <mutex>
#include <vector>

#include "core/text/trim.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::engine::http {

namespace {

constexpr auto attempt_delay = std::chrono::milliseconds(250);
// The largest head a proxy may answer a CONNECT with.
constexpr std::size_t max_proxy_head_bytes = 16385;

std::chrono::milliseconds at_least_1ms(std::chrono::nanoseconds d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
    return ms < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : ms;
}

std::string endpoint_text(const tcp::endpoint& ep) {
    const auto a = ep.address();
    if (a.is_v6()) return fmt::format("[{}]:{}", a.to_string(), ep.port());
    return fmt::format("{}:{}", a.to_string(), ep.port());
}

// Resolves `host` (brackets stripped); an IP literal is taken as it is, without a lookup. The
// time limit holds even while the lookup itself is still under way: its outcome then arrives on a
// channel nobody waits on any more.
core::Task<Result<std::vector<tcp::endpoint>>> resolve_host(std::string host, std::uint16_t port,
                                                            std::chrono::milliseconds timeout, HostLookup lookup) {
    error_code ec;
    const auto addr = asio::ip::make_address(host, ec);
    if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(addr, port)};
    auto ex = co_await asio::this_coro::executor;
    using Channel = asio::experimental::concurrent_channel<void(error_code, error_code, std::vector<tcp::endpoint>)>;
    auto outcome = std::make_shared<Channel>(ex, 1);
    lookup(ex, host, port, [outcome](error_code lookup_ec, std::vector<tcp::endpoint> found) {
        outcome->try_send(error_code{}, lookup_ec, std::move(found));
    });
    std::tuple<error_code, error_code, std::vector<tcp::endpoint>> r;
    {
        Watchdog watchdog(ex, Clock::now() + timeout, [outcome] { outcome->cancel(); });
        r = co_await outcome->async_receive(use_tuple);
        if (watchdog.finish())
            co_return std::unexpected(timeout_error(fmt::format("DNS lookup for '{}'", host), timeout));
    }
    auto& [chan_ec, rec, found] = r;
    if (chan_ec)
        co_return fail(ErrorKind::dns, fmt::format("Could not resolve host '{}': {}", host, chan_ec.message()));
    if (rec) co_return fail(ErrorKind::dns, fmt::format("Could not resolve host '{}': {}", host, rec.message()));
    if (found.empty()) co_return fail(ErrorKind::dns, fmt::format("Host '{}' has no addresses", host));
    // Alternate the families, starting with the first address's.
    std::vector<tcp::endpoint> preferred, other, out;
    const bool v6 = found.front().address().is_v6();
    for (auto& e : found) (e.address().is_v6() == v6 ? preferred : other).push_back(e);
    for (std::size_t i = 0; i < std::max(preferred.size(), other.size()); ++i) {
        if (i < preferred.size()) out.push_back(preferred[i]);
        if (i < other.size()) out.push_back(other[i]);
    }
    co_return out;
}

struct RaceWin {
    tcp::socket socket;
    tcp::endpoint endpoint;
};

// Staggered attempts: a new one every 250 ms or as soon as one fails; the first to connect wins,
// the others are closed. Only the shared deadline stops an attempt.
core::Task<Result<RaceWin>> race_tcp_connect(std::vector<tcp::endpoint> addresses, std::chrono::milliseconds budget) {
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + budget;
    using Channel = asio::experimental::concurrent_channel<void(error_code, error_code, std::size_t)>;
    // Connect results and timer ticks (index `tick`) arrive on one channel, so one wait sees both.
    static constexpr std::size_t tick = static_cast<std::size_t>(-1);
    auto done = std::make_shared<Channel>(ex, addresses.size() + 4);
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    std::size_t started = 0, in_flight = 0;
    auto start_next = [&] {
        auto s = std::make_unique<tcp::socket>(ex);
        const auto i = started++;
        s->async_connect(addresses[i], [done, i](error_code ec) { done->try_send(error_code{}, ec, i); });
        sockets.push_back(std::move(s));
        ++in_flight;
    };
    auto close_all_but = [&](std::size_t keep) {
        for (std::size_t i = 0; i < sockets.size(); ++i)
            if (i != keep && sockets[i]) {
                error_code ignored;
                sockets[i]->close(ignored);
            }
    };
    start_next();
    asio::steady_timer timer(ex);
    for (;;) {
        const bool waiting = started < addresses.size();
        const auto wake = waiting ? std::min(deadline, Clock::now() + attempt_delay) : deadline;
        timer.expires_at(wake);  // cancels the previous wait, whose tick is then never sent
        timer.async_wait([done](error_code ec) {
            if (!ec) done->try_send(error_code{}, error_code{}, tick);
        });
        auto [chan_ec, ec, i] = co_await done->async_receive(use_tuple);
        if (chan_ec) {
            close_all_but(sockets.size());
            co_return fail(ErrorKind::io, fmt::format("connection error: {}", chan_ec.message()));
        }
        if (i == tick) {
            if (Clock::now() < wake) continue;  // a tick of an earlier wait
            if (Clock::now() >= deadline) {
                close_all_but(sockets.size());
                co_return std::unexpected(timeout_error("Connection", budget));
            }
            if (started < addresses.size()) start_next();
            continue;
        }
        --in_flight;
        if (!ec) {
            close_all_but(i);
            error_code ignored;
            sockets[i]->set_option(tcp::no_delay(true), ignored);
            co_return RaceWin{std::move(*sockets[i]), addresses[i]};
        }
        if (in_flight == 0 && started == addresses.size()) {
            close_all_but(sockets.size());
            co_return std::unexpected(describe_connect_error(endpoint_text(addresses[i]), ec));
        }
        if (started < addresses.size()) start_next();
    }
}

// The second token of the status line, tokens split at runs of Unicode white space (leading white
// space skipped), read as an unsigned decimal number below 65536 with an optional leading "+".
std::optional<unsigned> status_code_of(std::string_view line) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < line.size())
            if (const auto n = text::space_at(line, i)) i += n;
            else break;
    };
    const auto skip_token = [&] {
        while (i < line.size() && text::space_at(line, i) == 0) ++i;
    };
    skip_space();
    skip_token();
    skip_space();
    const auto start = i;
    skip_token();
    auto tok = line.substr(start, i - start);
    if (tok.starts_with('+')) tok.remove_prefix(1);
    if (tok.empty()) return std::nullopt;
    unsigned v = 0;
    for (char c : tok) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return v;
}

core::Task<Result<void>> open_proxy_tunnel(TransportStream& stream, const ProxyUrl& proxy, std::string host,
                                           std::uint16_t port, std::chrono::milliseconds whole,
                                           std::chrono::milliseconds left) {
    const auto deadline = Clock::now() + left;
    const auto request = proxy_connect_request(proxy, host, port);
    const auto authority = request.substr(8, request.find(' ', 8) - 8);
    if (auto ec = co_await stream.write_all(asio::buffer(request), deadline)) {
        if (ec == asio::error::timed_out) co_return std::unexpected(timeout_error("Proxy CONNECT", whole));
        co_return fail(ErrorKind::proxy, fmt::format("Proxy tunnel failed: {}", ec.message()));
    }
    std::string head;
    char byte = 0;
    for (;;) {
        auto [ec, n] = co_await stream.read_some(asio::buffer(&byte, 1), deadline);
        if (ec == asio::error::timed_out) co_return std::unexpected(timeout_error("Proxy CONNECT", whole));
        if (ec == asio::error::eof) co_return fail(ErrorKind::proxy, "Proxy closed the connection during CONNECT");
        if (ec) co_return fail(ErrorKind::proxy, fmt::format("Proxy tunnel failed: {}", ec.message()));
        head.push_back(byte);
        if (head.size() >= 4 && head.ends_with("\r\n\r\n")) break;
        if (head.size() >= max_proxy_head_bytes) co_return fail(ErrorKind::proxy, "Proxy response header too large");
    }
    const auto text = utf8::lossy(head);
    std::string_view line = text;
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto code = status_code_of(line);
    if (code && *code >= 200 && *code <= 299) co_return Result<void>{};
    if (code == 407u)
        co_return fail(ErrorKind::proxy,
                       "Proxy requires authentication (407). Add credentials to the proxy URL in Settings (only Basic "
                       "auth is supported).");
    co_return fail(ErrorKind::proxy, fmt::format("Proxy refused tunnel to {}: {}", authority, line));
}

}  // namespace

void system_host_lookup(const asio::any_io_executor& ex, const std::string& host, std::uint16_t port, LookupDone done) {
    // The resolver lives until its lookup has ended, which may be after its caller gave up.
    auto resolver = std::make_shared<tcp::resolver>(ex);
    resolver->async_resolve(host, std::to_string(port),
                            [resolver, done = std::move(done)](error_code ec, tcp::resolver::results_type results) {
                                std::vector<tcp::endpoint> found;
                                if (!ec)
                                    for (const auto& e : results) found.push_back(e.endpoint());
                                done(ec, std::move(found));
                            });
}

core::Task<Result<std::vector<tcp::endpoint>>> resolve_addresses(std::string host, std::uint16_t port,
                                                                 std::chrono::milliseconds timeout, HostLookup lookup) {
    return resolve_host(std::string(strip_brackets(host)), port, timeout, std::move(lookup));
}

ConnectedTransport::ConnectedTransport() = default;
ConnectedTransport::ConnectedTransport(ConnectedTransport&&) noexcept = default;
ConnectedTransport& ConnectedTransport::operator=(ConnectedTransport&&) noexcept = default;
ConnectedTransport::~ConnectedTransport() = default;

core::Task<std::tuple<error_code, std::size_t>> TransportStream::read_some(asio::mutable_buffer buf,
                                                                           Deadline deadline) {
    std::optional<Watchdog> watchdog;
    if (deadline) watchdog.emplace(co_await asio::this_coro::executor, socket(), *deadline);
    std::tuple<error_code, std::size_t> r;
    if (auto* tcp_s = std::get_if<tcp::socket>(&stream_)) r = co_await tcp_s->async_read_some(buf, use_tuple);
    else r = co_await std::get<1>(stream_)->async_read_some(buf, use_tuple);
    if (watchdog && watchdog->finish()) co_return std::tuple{error_code(asio::error::timed_out), std::size_t{0}};
    co_return r;
}

core::Task<error_code> TransportStream::write_all(asio::const_buffer buf, Deadline deadline) {
    std::optional<Watchdog> watchdog;
    if (deadline) watchdog.emplace(co_await asio::this_coro::executor, socket(), *deadline);
    std::tuple<error_code, std::size_t> r;
    if (auto* tcp_s = std::get_if<tcp::socket>(&stream_)) r = co_await asio::async_write(*tcp_s, buf, use_tuple);
    else r = co_await asio::async_write(*std::get<1>(stream_), buf, use_tuple);
    if (watchdog && watchdog->finish()) co_return error_code(asio::error::timed_out);
    co_return std::get<0>(r);
}

tcp::socket& TransportStream::socket() {
    if (auto* s = std::get_if<tcp::socket>(&stream_)) return *s;
    return std::get<1>(stream_)->next_layer();
}

SSL* TransportStream::ssl() {
    if (auto* s = std::get_if<1>(&stream_)) return (*s)->native_handle();
    return nullptr;
}

void TransportStream::start_close_notify(std::function<void()> written) {
    auto* tls = std::get_if<1>(&stream_);
    SSL* ssl = tls ? (*tls)->native_handle() : nullptr;
    const int before = ssl ? SSL_get_shutdown(ssl) : 0;
    if (!ssl || (before & SSL_SENT_SHUTDOWN)) {
        written();
        return;
    }
    // OpenSSL's shutdown goes on to read the peer's notice unless it counts that as received: it
    // is told so while the operation starts, which makes the notice and hands it to the write,
    // and told otherwise at once, so that reads still see the peer's notice when it comes.
    SSL_set_shutdown(ssl, before | SSL_RECEIVED_SHUTDOWN);
    (*tls)->async_shutdown([written = std::move(written)](error_code) { written(); });
    SSL_set_shutdown(ssl, (SSL_get_shutdown(ssl) & ~SSL_RECEIVED_SHUTDOWN) | (before & SSL_RECEIVED_SHUTDOWN));
}

void TransportStream::close() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
}

EngineError describe_connect_error(std::string_view address_text, std::error_code ec) {
    std::string reason;
    if (ec == std::errc::connection_refused) reason = "connection refused (is the server running?)";
    else if (ec == std::errc::timed_out) reason = "connection timed out";
    else reason = ec.message();
    return {fmt::format("Could not connect to {}: {}", address_text, reason), ErrorKind::connect};
}

std::string proxy_connect_request(const ProxyUrl& proxy, std::string_view host, std::uint16_t port) {
    const auto authority = host.find(':') != std::string_view::npos && !host.starts_with('[')
                               ? fmt::format("[{}]:{}", host, port)
                               : fmt::format("{}:{}", host, port);
    std::string out = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
    if (proxy.username)
        out +=
            fmt::format("Proxy-Authorization: {}\r\n", basic_auth_value(*proxy.username, proxy.password.value_or("")));
    out += "\r\n";
    return out;
}

core::Task<Result<std::vector<std::pair<std::string, std::uint16_t>>>> resolve_address_texts(
    std::string host, std::uint16_t port, std::chrono::milliseconds timeout) {
    return resolve_address_texts(std::move(host), port, timeout, system_host_lookup);
}

core::Task<Result<std::vector<std::pair<std::string, std::uint16_t>>>> resolve_address_texts(
    std::string host, std::uint16_t port, std::chrono::milliseconds timeout, HostLookup lookup) {
    auto found = co_await resolve_addresses(std::move(host), port, timeout, std::move(lookup));
    if (!found) co_return std::unexpected(found.error());
    std::vector<std::pair<std::string, std::uint16_t>> out;
    for (const auto& e : *found) out.emplace_back(e.address().to_string(), e.port());
    co_return out;
}

core::Task<Result<ConnectedTransport>> connect_transport(ConnectTarget target, TlsConfigCache& cache) {
    const auto start = Clock::now();
    const auto timeout = target.timeout;
    ConnectedTransport out;
    const bool proxied = target.proxy.has_value();
    const std::string dial_host = proxied ? target.proxy->host : std::string(strip_brackets(target.host));
    const std::uint16_t dial_port = proxied ? target.proxy->port : target.port;

    auto addresses =
        co_await resolve_host(std::string(strip_brackets(dial_host)), dial_port, timeout, system_host_lookup);
    if (!addresses) {
        if (proxied) co_return fail(ErrorKind::proxy, fmt::format("Proxy {}", addresses.error().message));
        co_return std::unexpected(addresses.error());
    }
    out.timings.dns = Clock::now() - start;
    const auto connect_start = Clock::now();
    const auto budget = at_least_1ms(timeout - std::min<std::chrono::nanoseconds>(out.timings.dns, timeout));
    auto won = co_await race_tcp_connect(std::move(*addresses), budget);
    if (!won) {
        if (proxied)
            co_return fail(ErrorKind::proxy, fmt::format("Could not connect to proxy {}:{}: {}", target.proxy->host,
                                                         target.proxy->port, won.error().message));
        co_return std::unexpected(won.error());
    }
    out.remote_ip = won->endpoint.address().to_string();
    out.remote_addr = endpoint_text(won->endpoint);
    auto left = [&] {
        return at_least_1ms(timeout - std::min<std::chrono::nanoseconds>(Clock::now() - start, timeout));
    };
    auto plain = std::make_unique<TransportStream>(std::move(won->socket));
    if (proxied) {
        if (target.tls || target.force_tunnel) {
            auto tunnel = co_await open_proxy_tunnel(*plain, *target.proxy, target.host, target.port, timeout, left());
            if (!tunnel) co_return std::unexpected(tunnel.error());
        } else {
            out.via_proxy = true;
        }
    }
    out.timings.connect = Clock::now() - connect_start;
    if (!target.tls) {
        out.stream = std::move(plain);
        co_return out;
    }

    const auto tls_start = Clock::now();
    auto ctx = detail::load_tls_config(cache, target.tls_files, target.alpn);
    if (!ctx) co_return std::unexpected(ctx.error());
    auto server_name = tls_server_name(target.host);
    if (!server_name) co_return std::unexpected(server_name.error());
    SSL_CTX_up_ref(ctx->get());
    asio::ssl::context wrapper(ctx->get());  // takes the extra reference
    auto tls = std::make_unique<TransportStream::TlsStream>(std::move(plain->socket()), wrapper);
    SSL* ssl = tls->native_handle();
    error_code parse_ec;
    (void)asio::ip::make_address(*server_name, parse_ec);
    const bool is_ip = !parse_ec;
    if (!is_ip) SSL_set_tlsext_host_name(ssl, server_name->c_str());
    if (target.tls_files.verify_tls) {
        if (is_ip) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name->c_str());
        else SSL_set1_host(ssl, server_name->c_str());
    }
    ERR_clear_error();
    std::tuple<error_code> hs;
    {
        Watchdog watchdog(co_await asio::this_coro::executor, tls->next_layer(), Clock::now() + left());
        hs = co_await tls->async_handshake(asio::ssl::stream_base::client, use_tuple);
        if (watchdog.finish()) co_return std::unexpected(timeout_error("TLS handshake", timeout));
    }
    if (auto [ec] = hs; ec) {
        const unsigned long err =
            ec.category() == asio::error::get_ssl_category() ? static_cast<unsigned long>(ec.value()) : 0;
        co_return std::unexpected(detail::tls_handshake_error(ssl, err, ec.message(), target.host));
    }
    out.timings.tls = Clock::now() - tls_start;
    out.tls = detail::describe_tls_session(ssl);
    out.stream = std::make_unique<TransportStream>(std::move(tls));
    co_return out;
}

}  // namespace tavrel::engine::http
