#include "engine/http/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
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

// The records of a stream whose TLS I/O is its own: what was read from the socket and not yet
// taken by OpenSSL, and what OpenSSL wrote and is not yet out. Both are the SSL object's BIO.
struct TransportStream::OwnTls {
    // The input starts at two records and doubles, up to 256 KiB, each time a read of the socket
    // fills all the room it had: a connection of small answers (a load test's thousand) keeps a
    // small buffer, a download soon reads in large pieces.
    static constexpr std::size_t most_in_bytes = 256 * 1024;
    static constexpr std::size_t record_bytes = 17 * 1024;  // a TLS record with its header, at most
    std::size_t in_bytes = 2 * record_bytes;
    std::unique_ptr<char[]> in = std::make_unique_for_overwrite<char[]>(in_bytes);
    std::size_t in_pos = 0, in_end = 0;
    std::string out;
    // A failure met after bytes that the read handed out first: the next read reports it, as
    // OpenSSL, once failed, would not name it again.
    std::optional<error_code> failed;
    bool writing = false;
    std::optional<asio::steady_timer> written;  // a writer waiting for another's write to end

    static int bio_write(BIO* b, const char* data, int n) {
        auto* t = static_cast<OwnTls*>(BIO_get_data(b));
        BIO_clear_retry_flags(b);
        t->out.append(data, static_cast<std::size_t>(n));
        return n;
    }
    static int bio_read(BIO* b, char* data, int n) {
        auto* t = static_cast<OwnTls*>(BIO_get_data(b));
        BIO_clear_retry_flags(b);
        if (t->in_pos == t->in_end) {
            BIO_set_retry_read(b);
            return -1;
        }
        const auto k = std::min(static_cast<std::size_t>(n), t->in_end - t->in_pos);
        std::memcpy(data, t->in.get() + t->in_pos, k);
        t->in_pos += k;
        return static_cast<int>(k);
    }
    static long bio_ctrl(BIO* b, int cmd, long, void*) {
        auto* t = static_cast<OwnTls*>(BIO_get_data(b));
        switch (cmd) {
            case BIO_CTRL_FLUSH: return 1;
            case BIO_CTRL_PENDING: return static_cast<long>(t->in_end - t->in_pos);
            case BIO_CTRL_WPENDING: return static_cast<long>(t->out.size());
            default: return 0;
        }
    }
    static int bio_create(BIO* b) {
        BIO_set_init(b, 1);
        return 1;
    }
    static const BIO_METHOD* method() {
        static BIO_METHOD* const m = [] {
            auto* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tavrel transport");
            BIO_meth_set_write(made, bio_write);
            BIO_meth_set_read(made, bio_read);
            BIO_meth_set_ctrl(made, bio_ctrl);
            BIO_meth_set_create(made, bio_create);
            return made;
        }();
        return m;
    }
    // Room at the end of the input for a read of the socket: the bytes not taken yet move to the
    // front when less than a record is left behind them.
    asio::mutable_buffer room() {
        if (in_pos == in_end) in_pos = in_end = 0;
        if (in_bytes - in_end < record_bytes && in_pos > 0) {
            std::memmove(in.get(), in.get() + in_pos, in_end - in_pos);
            in_end -= in_pos;
            in_pos = 0;
        }
        return asio::buffer(in.get() + in_end, in_bytes - in_end);
    }
    // After a read of `n` bytes into `room`: a read that filled it makes the input larger.
    void took(std::size_t n, std::size_t room) {
        in_end += n;
        if (n < room || in_bytes == most_in_bytes) return;
        const auto larger = std::min(2 * in_bytes, most_in_bytes);
        auto next = std::make_unique_for_overwrite<char[]>(larger);
        std::memcpy(next.get(), in.get() + in_pos, in_end - in_pos);
        in_end -= in_pos;
        in_pos = 0;
        in = std::move(next);
        in_bytes = larger;
    }
};

TransportStream::TransportStream(tcp::socket s) : stream_(std::move(s)) {}
TransportStream::TransportStream(std::unique_ptr<TlsStream> s) : stream_(std::move(s)) {}
TransportStream::~TransportStream() = default;

void TransportStream::own_tls_io() {
    auto* tls = std::get_if<1>(&stream_);
    if (!tls || own_) return;
    own_ = std::make_unique<OwnTls>();
    SSL* ssl = (*tls)->native_handle();
    // Bytes that came after the handshake's last message (a session ticket, an early answer) and
    // wait in Asio's BIO pair: they are the first input here. Asio hands the pair all it reads
    // while the handshake wants input, a read at most the pair's size, so none are left behind.
    BIO* pair = SSL_get_rbio(ssl);
    for (;;) {
        auto room = own_->room();
        const int n = BIO_read(pair, room.data(), static_cast<int>(std::min<std::size_t>(room.size(), INT_MAX)));
        if (n <= 0) break;
        own_->in_end += static_cast<std::size_t>(n);
    }
    BIO* bio = BIO_new(OwnTls::method());
    BIO_set_data(bio, own_.get());
    SSL_set_bio(ssl, bio, bio);  // lets go of the pair's half; Asio's engine frees its own
    own_->written.emplace((*tls)->get_executor());
}

core::Task<error_code> TransportStream::own_flush() {
    auto& t = *own_;
    if (t.writing) co_return error_code{};
    t.writing = true;
    error_code ec;
    std::string chunk;
    while (!t.out.empty() && !ec) {
        chunk.clear();
        chunk.swap(t.out);
        auto [wec, n] = co_await asio::async_write(socket(), asio::buffer(chunk), use_tuple);
        ec = wec;
    }
    t.writing = false;
    t.written->cancel();
    co_return ec;
}

namespace {

// An OpenSSL failure of the stream's own TLS I/O, as Asio's stream reports it: a TLS error with
// its reason, or a system error.
error_code own_tls_error(int ssl_error, unsigned long err) {
    if (ssl_error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
    if (ssl_error == SSL_ERROR_SYSCALL && err == 0) return asio::ssl::error::unspecified_system_error;
    return error_code(static_cast<int>(err), asio::error::get_ssl_category());
}

}  // namespace

core::Task<std::tuple<error_code, std::size_t>> TransportStream::own_read_some(asio::mutable_buffer buf) {
    auto& t = *own_;
    SSL* ssl = this->ssl();
    auto* data = static_cast<char*>(buf.data());
    const auto size = std::min<std::size_t>(buf.size(), INT_MAX);
    if (size == 0) co_return std::tuple{error_code{}, std::size_t{0}};
    if (t.failed) co_return std::tuple{*t.failed, std::size_t{0}};
    std::size_t got = 0;
    for (;;) {
        // Every whole record at hand, as far as the room goes.
        int ssl_error = SSL_ERROR_NONE;
        unsigned long err = 0;
        while (got < size) {
            ERR_clear_error();
            const int r = SSL_read(ssl, data + got, static_cast<int>(size - got));
            if (r > 0) {
                got += static_cast<std::size_t>(r);
                continue;
            }
            ssl_error = SSL_get_error(ssl, r);
            err = ERR_get_error();
            break;
        }
        // A read may make records of its own to send (an answer to a key update).
        if (!t.out.empty()) {
            if (auto ec = co_await own_flush(); ec && got == 0) co_return std::tuple{ec, std::size_t{0}};
        }
        // With room for another record and bytes already in the socket, they are read at once.
        error_code ignored;
        const bool more_there = ssl_error == SSL_ERROR_WANT_READ && size - got >= OwnTls::record_bytes &&
                                socket().available(ignored) > 0 && !ignored;
        if (got > 0 && !more_there) {
            if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_NONE)
                t.failed = own_tls_error(ssl_error, err);
            co_return std::tuple{error_code{}, got};
        }
        if (ssl_error != SSL_ERROR_WANT_READ) co_return std::tuple{own_tls_error(ssl_error, err), std::size_t{0}};
        const auto room = t.room();
        auto [ec, n] = co_await socket().async_read_some(room, use_tuple);
        t.took(n, room.size());
        if (n > 0) continue;
        if (ec == asio::error::eof && (t.in_pos < t.in_end || (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0))
            ec = asio::ssl::error::stream_truncated;  // the peer's end came without its close notice
        if (got == 0) co_return std::tuple{ec, std::size_t{0}};
        t.failed = ec;
        co_return std::tuple{error_code{}, got};
    }
}

core::Task<error_code> TransportStream::own_write_all(asio::const_buffer buf) {
    auto& t = *own_;
    SSL* ssl = this->ssl();
    // Another write under way (a read's answer to a key update): this one follows it.
    while (t.writing) {
        t.written->expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await t.written->async_wait(use_tuple);
        if (ec && ec != asio::error::operation_aborted) co_return ec;
        if (ec && t.writing) co_return ec;  // the wait itself was cancelled
    }
    // In pieces, so a large body is never held encrypted whole.
    constexpr std::size_t piece = 64 * 1024;
    const auto* data = static_cast<const char*>(buf.data());
    for (std::size_t done = 0; done < buf.size();) {
        const auto n = std::min(piece, buf.size() - done);
        ERR_clear_error();
        const int r = SSL_write(ssl, data + done, static_cast<int>(n));
        if (r <= 0) {
            const int ssl_error = SSL_get_error(ssl, r);
            co_return own_tls_error(ssl_error, ERR_get_error());
        }
        done += static_cast<std::size_t>(r);
        if (auto ec = co_await own_flush()) co_return ec;
    }
    co_return error_code{};
}

core::Task<std::tuple<error_code, std::size_t>> TransportStream::read_some(asio::mutable_buffer buf,
                                                                           Deadline deadline) {
    std::optional<Watchdog> watchdog;
    if (deadline) watchdog.emplace(co_await asio::this_coro::executor, socket(), *deadline);
    std::tuple<error_code, std::size_t> r;
    if (auto* tcp_s = std::get_if<tcp::socket>(&stream_)) r = co_await tcp_s->async_read_some(buf, use_tuple);
    else if (own_) r = co_await own_read_some(buf);
    else r = co_await std::get<1>(stream_)->async_read_some(buf, use_tuple);
    if (watchdog && watchdog->finish()) co_return std::tuple{error_code(asio::error::timed_out), std::size_t{0}};
    co_return r;
}

core::Task<error_code> TransportStream::write_all(asio::const_buffer buf, Deadline deadline) {
    std::optional<Watchdog> watchdog;
    if (deadline) watchdog.emplace(co_await asio::this_coro::executor, socket(), *deadline);
    std::tuple<error_code, std::size_t> r;
    if (auto* tcp_s = std::get_if<tcp::socket>(&stream_)) r = co_await asio::async_write(*tcp_s, buf, use_tuple);
    else if (own_) std::get<0>(r) = co_await own_write_all(buf);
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
    if (own_) {
        // The first call only makes the notice: reads go on through the stream's own input.
        ERR_clear_error();
        (void)SSL_shutdown(ssl);
        asio::co_spawn(socket().get_executor(), own_flush(),
                       [written = std::move(written)](std::exception_ptr, error_code) { written(); });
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
