// The TCP relay: each client is joined to a new connection to the target (plain or TLS), and
// bytes pass both ways unchanged, each direction held back by the configured delay and rate and
// the whole connection cut after a time or a number of bytes. The user can write to a client and
// close it; every piece passed on is logged (toTarget counts out, fromTarget in).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <deque>

#include "engine/http/transport.hpp"
#include "engine/http/transport_stream.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/socket/rules.hpp"
#include "servers/socket/serve.hpp"

namespace tavrel::servers::socket {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t relay_read_buffer = 65'536;
constexpr std::chrono::seconds relay_resolve_wait{3};

using TlsTarget = asio::ssl::stream<tcp::socket>;

// Writes the TLS close notice, until it is written or `done` fires. OpenSSL's shutdown goes on to
// read the peer's own notice unless it counts that as received: it is told so for the call, which
// makes the notice and hands it to the write before it returns, and told otherwise at once, so
// reads of the stream go on as before (and still see the peer's notice when it comes).
core::Task<void> send_close_notify(TlsTarget& tls, StopToken done) {
    SSL* ssl = tls.native_handle();
    const int before = SSL_get_shutdown(ssl);
    if (before & SSL_SENT_SHUTDOWN) co_return;
    auto written = std::make_shared<core::runtime::Doorbell>();
    SSL_set_shutdown(ssl, before | SSL_RECEIVED_SHUTDOWN);
    tls.async_shutdown([written](boost::system::error_code) { written->ring(); });
    SSL_set_shutdown(ssl, (SSL_get_shutdown(ssl) & ~SSL_RECEIVED_SHUTDOWN) | (before & SSL_RECEIVED_SHUTDOWN));
    co_await (written->wait() || done.wait());
}

// One side of a relayed connection: the client's socket or the target's stream.
struct Side {
    std::string name;  // "client", "target"
    std::shared_ptr<tcp::socket> plain;
    std::shared_ptr<TlsTarget> tls;

    tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
    core::Task<std::tuple<boost::system::error_code, std::size_t>> read(asio::mutable_buffer b) {
        if (tls) co_return co_await tls->async_read_some(b, use_tuple);
        co_return co_await plain->async_read_some(b, use_tuple);
    }
    core::Task<boost::system::error_code> write(asio::const_buffer b) {
        if (tls) {
            auto [ec, n] = co_await asio::async_write(*tls, b, use_tuple);
            co_return ec;
        }
        auto [ec, n] = co_await asio::async_write(*plain, b, use_tuple);
        co_return ec;
    }
    // The end of our writing: on a TLS stream the TLS close notice first, then a TCP half-close.
    // The other direction may still read the stream, so the notice is sent without waiting for
    // the peer's own.
    core::Task<void> shut_down(StopToken done) {
        if (tls) co_await send_close_notify(*tls, std::move(done));
        boost::system::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    void close() {
        boost::system::error_code ignored;
        socket().close(ignored);
    }
};

// What a pump ended with: none is the end of its source's stream.
using PumpEnd = std::optional<std::string>;

struct Link {
    explicit Link(ServerEvents e) : events(std::move(e)) {}
    ServerEvents events;
    std::uint64_t conn = 0;
    std::string peer;
    workspace::TcpProxyConfig config;
    Side client;
    Side target;
    StopToken done;                                 // the connection is over: pumps stop wherever they are
    std::shared_ptr<core::runtime::Doorbell> wake;  // the connection's loop
    std::optional<PumpEnd> up_end, down_end;
    // Payloads of the user on their way to the client, written by the target-to-client pump.
    std::deque<std::string> send_on;
    bool send_on_closed = false;
    std::shared_ptr<core::runtime::Doorbell> down_bell = std::make_shared<core::runtime::Doorbell>();
    std::atomic<std::uint64_t> reserved{0};
    std::atomic<std::uint64_t> passed{0};
};

// The bytes of one read of a side, handed over one at a time.
struct Inbox {
    std::optional<std::pair<boost::system::error_code, std::string>> chunk;
    core::runtime::Doorbell taken;
};

core::Task<void> read_side(std::shared_ptr<Link> link, bool from_client, std::shared_ptr<Inbox> inbox,
                           std::shared_ptr<core::runtime::Doorbell> bell) {
    std::vector<char> buffer(relay_read_buffer);
    auto& side = from_client ? link->client : link->target;
    while (!link->done.cancelled()) {
        auto [ec, n] = co_await side.read(asio::buffer(buffer));
        inbox->chunk.emplace(ec, std::string(buffer.data(), ec ? 0 : n));
        bell->ring();
        if (ec) co_return;
        while (inbox->chunk && !link->done.cancelled()) co_await (inbox->taken.wait() || link->done.wait());
    }
}

std::uint64_t reserve(Link& link, std::uint64_t n) {
    const auto limit = link.config.drop_after_bytes;
    auto current = link.reserved.load();
    for (;;) {
        const auto m = std::min(n, limit > current ? limit - current : 0);
        if (m == 0) return 0;
        if (link.reserved.compare_exchange_weak(current, current + m)) return m;
    }
}

// Writes `bytes` to the side at `rate` bytes a second (0: at once) in steps of a twentieth of a
// second's worth.
core::Task<boost::system::error_code> paced_write(Link& link, Side& to, std::string_view bytes,
                                                  std::chrono::steady_clock::time_point& next) {
    const auto rate = link.config.bytes_per_second;
    if (rate == 0) co_return co_await to.write(asio::buffer(bytes));
    const auto step = std::max<std::uint64_t>(1, rate / 20);
    const auto ex = co_await asio::this_coro::executor;
    while (!bytes.empty()) {
        if (std::chrono::steady_clock::now() < next) {
            asio::steady_timer wait(ex, next);
            co_await (wait.async_wait(use_tuple) || link.done.wait());
            if (link.done.cancelled()) co_return asio::error::operation_aborted;
        }
        const auto piece = bytes.substr(0, step);
        if (auto ec = co_await to.write(asio::buffer(piece)); ec) co_return ec;
        bytes.remove_prefix(piece.size());
        const auto cost = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(piece.size()) / static_cast<double>(rate)));
        next = std::max(next, std::chrono::steady_clock::now()) + cost;
    }
    co_return boost::system::error_code{};
}

core::Task<PumpEnd> pump(std::shared_ptr<Link> link, bool from_client) {
    auto& from = from_client ? link->client : link->target;
    auto& to = from_client ? link->target : link->client;
    const auto direction = from_client ? TrafficDirection::to_target : TrafficDirection::from_target;
    auto bell = from_client ? std::make_shared<core::runtime::Doorbell>() : link->down_bell;
    auto inbox = std::make_shared<Inbox>();
    std::stop_callback on_done(link->done.token(), [bell] { bell->ring(); });
    asio::co_spawn(co_await asio::this_coro::executor, read_side(link, from_client, inbox, bell), asio::detached);
    const auto delay = limits::clamped_ms(link->config.delay_ms);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        if (link->done.cancelled()) co_return std::string("stopped");
        bool handled = false;
        for (std::size_t look = 0, first = first_look(2); look < 2; ++look) {
            const auto source = (first + look) % 2;
            if (source == 0 && !from_client && !link->send_on.empty()) {
                handled = true;
                auto payload = std::move(link->send_on.front());
                link->send_on.pop_front();
                if (auto ec = co_await link->client.write(asio::buffer(payload)); ec)
                    co_return "client connection failed: " + ec.message();
                link->events.data(link->conn, link->peer, TrafficDirection::out, payload, "");
                break;
            }
            if (source == 1 && inbox->chunk) {
                handled = true;
                auto [ec, bytes] = std::move(*inbox->chunk);
                inbox->chunk.reset();
                if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
                    co_await to.shut_down(link->done);
                    co_return std::nullopt;
                }
                if (ec) co_return fmt::format("{} connection failed: {}", from.name, ec.message());
                inbox->taken.ring();
                if (delay.count() > 0) {
                    const auto woken = co_await sleep_unless(delay, link->done, link->done);
                    if (woken != 0) co_return std::string("stopped");
                }
                std::uint64_t m = bytes.size();
                if (link->config.drop_after_bytes > 0) {
                    m = reserve(*link, bytes.size());
                    if (m == 0) {
                        co_await link->done.wait();
                        co_return std::string("stopped");
                    }
                }
                const std::string_view part(bytes.data(), m);
                if (auto wec = co_await paced_write(*link, to, part, next); wec) {
                    if (link->done.cancelled()) co_return std::string("stopped");
                    co_return fmt::format("{} connection failed: {}", to.name, wec.message());
                }
                link->events.data(link->conn, link->peer, direction, part, "");
                if (link->config.drop_after_bytes > 0 && link->passed.fetch_add(m) + m >= link->config.drop_after_bytes)
                    co_return fmt::format("dropped by the relay after {} bytes", link->config.drop_after_bytes);
                break;
            }
        }
        if (!handled) co_await bell->wait();
    }
}

core::Task<void> run_pump(std::shared_ptr<Link> link, bool from_client) {
    auto end = co_await pump(link, from_client);
    if (from_client) {
        link->up_end = std::move(end);
    } else {
        link->down_end = std::move(end);
        link->send_on_closed = true;
        link->send_on.clear();
    }
    link->wake->ring();
}

struct Connected {
    std::expected<engine::http::ConnectedTransport, engine::http::EngineError> result;
};

core::Task<void> connect_target(RelayTarget target, std::shared_ptr<RelayClient> client,
                                std::shared_ptr<std::optional<Connected>> slot,
                                std::shared_ptr<core::runtime::Doorbell> wake) {
    engine::http::ConnectTarget t;
    t.host = target.host;
    t.port = target.port;
    t.tls = target.tls;
    t.tls_files = client->current ? client->current() : client->tls_files;
    auto* cache = client->cache ? client->cache : client->owned.get();
    auto r = co_await engine::http::connect_transport(std::move(t), *cache);
    slot->emplace(Connected{std::move(r)});
    wake->ring();
}

class RelayConnection {
public:
    RelayConnection(tcp::socket socket, Arrival a, std::shared_ptr<RelayServer> s, tcp::endpoint listening,
                    std::shared_ptr<RelayClient> client, std::shared_ptr<core::runtime::Doorbell> wake,
                    Registration<std::string>& registration)
        : client_socket_(std::make_shared<tcp::socket>(std::move(socket))),
          a_(std::move(a)),
          s_(std::move(s)),
          listening_(listening),
          client_(std::move(client)),
          wake_(std::move(wake)),
          registration_(registration) {}

    core::Task<std::string> run() {
        auto reason = co_await connection();
        registration_.leave();
        if (link_) {
            link_->done.cancel();
            link_->client.close();
            link_->target.close();
        } else {
            boost::system::error_code ignored;
            client_socket_->close(ignored);
        }
        co_return reason;
    }

private:
    // Writes a payload of the user to the client before the target is connected.
    core::Task<std::optional<std::string>> write_early(std::string payload) {
        auto r = co_await (asio::async_write(*client_socket_, asio::buffer(payload), use_tuple) ||
                           registration_.handle().close_requested());
        if (r.index() == 1) co_return registration_.close_reason();
        if (auto [ec, n] = std::get<0>(r); ec) co_return "client connection failed: " + ec.message();
        s_->events.data(a_.conn, a_.peer, TrafficDirection::out, payload, "");
        co_return std::nullopt;
    }

    core::Task<std::string> connection() {
        const auto config = s_->definition->current()->server.proxy;
        auto target = parse_target_address(config);
        if (!target) {
            s_->events.error(a_.conn, a_.peer, target.error());
            co_return "target unreachable: " + target.error();
        }
        if (co_await target_is_this_relay(listening_, target->host, target->port)) {
            const auto text =
                fmt::format("The target {} is this relay itself: point it at another server", target->address);
            s_->events.error(a_.conn, a_.peer, text);
            co_return "target unreachable: " + text;
        }
        auto slot = std::make_shared<std::optional<Connected>>();
        asio::co_spawn(co_await asio::this_coro::executor, connect_target(*target, client_, slot, wake_),
                       asio::detached);
        for (;;) {
            bool handled = false;
            for (std::size_t look = 0, first = first_look(2); look < 2; ++look) {
                const auto source = (first + look) % 2;
                if (source == 0 && *slot) {
                    handled = true;
                    break;
                }
                // The user's sends and close, and the server's stop.
                if (source == 1 && registration_.outgoing_ready()) {
                    handled = true;
                    auto next = co_await registration_.next_outgoing();
                    auto* m = std::get_if<std::string>(&next);
                    if (!m) co_return registration_.close_reason();
                    if (auto end = co_await write_early(std::move(*m))) co_return *end;
                    break;
                }
            }
            if (*slot) break;
            if (!handled) co_await wake_->wait();
        }
        auto& connected = (*slot)->result;
        if (!connected) {
            s_->events.error(
                a_.conn, a_.peer,
                fmt::format("Could not connect to the target {}: {}", target->address, connected.error().message));
            co_return "target unreachable: " + connected.error().message;
        }
        co_return co_await relay(*target, config, std::move(*connected));
    }

    core::Task<std::string> relay(const RelayTarget& target, const workspace::TcpProxyConfig& config,
                                  engine::http::ConnectedTransport connected) {
        link_ = std::make_shared<Link>(s_->events);
        link_->conn = a_.conn;
        link_->peer = a_.peer;
        link_->config = config;
        link_->wake = wake_;
        link_->client = Side{"client", client_socket_, nullptr};
        boost::system::error_code ec;
        const auto local = connected.stream->socket().local_endpoint(ec);
        const auto version = connected.tls ? std::optional<std::string>(connected.tls->version) : std::nullopt;
        auto stream = std::move(*connected.stream).release();
        if (auto* plain = std::get_if<tcp::socket>(&stream))
            link_->target = Side{"target", std::make_shared<tcp::socket>(std::move(*plain)), nullptr};
        else
            link_->target = Side{"target", nullptr,
                                 std::shared_ptr<TlsTarget>(std::move(std::get<std::unique_ptr<TlsTarget>>(stream)))};
        s_->events.info(
            fmt::format("#{} relayed to {} ({}){}", a_.conn, target.address,
                        ec ? std::string("local address unknown") : endpoint_text(local.address(), local.port()),
                        version ? " over " + *version : std::string()));
        const auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, run_pump(link_, true), asio::detached);
        asio::co_spawn(ex, run_pump(link_, false), asio::detached);
        std::optional<std::chrono::steady_clock::time_point> drop_at;
        if (config.drop_after_ms > 0)
            drop_at = std::chrono::steady_clock::now() + limits::clamped_ms(config.drop_after_ms);
        std::string first_close;
        bool up_seen = false, down_seen = false;
        for (;;) {
            bool handled = false;
            for (std::size_t look = 0, first = first_look(4); look < 4; ++look) {
                const auto source = (first + look) % 4;
                switch (source) {
                    case 0:
                    case 1: {
                        auto& end = source == 0 ? link_->up_end : link_->down_end;
                        auto& seen = source == 0 ? up_seen : down_seen;
                        if (!end || seen) break;
                        handled = true;
                        seen = true;
                        if (*end) co_return **end;
                        if (first_close.empty()) first_close = source == 0 ? "client closed" : "target closed";
                        if (up_seen && down_seen) co_return first_close;
                        break;
                    }
                    case 2: {  // the user's sends and close, and the server's stop
                        if (!registration_.outgoing_ready()) break;
                        handled = true;
                        auto next = co_await registration_.next_outgoing();
                        auto* m = std::get_if<std::string>(&next);
                        if (!m) co_return registration_.close_reason();
                        if (link_->send_on_closed)
                            s_->events.error(
                                a_.conn, a_.peer,
                                "Not sent: the relay has already closed its side of this client connection");
                        else if (link_->send_on.size() >= outgoing_queue_size)
                            s_->events.error(
                                a_.conn, a_.peer,
                                fmt::format("Not sent: the client is not reading ({} sends are still waiting)",
                                            outgoing_queue_size));
                        else {
                            link_->send_on.push_back(std::move(*m));
                            link_->down_bell->ring();
                        }
                        break;
                    }
                    default:
                        if (drop_at && std::chrono::steady_clock::now() >= *drop_at)
                            co_return fmt::format("dropped by the relay after {} ms", config.drop_after_ms);
                        break;
                }
                if (handled) break;
            }
            if (!handled) co_await wait_bell(*wake_, drop_at);
        }
    }

    std::shared_ptr<tcp::socket> client_socket_;
    Arrival a_;
    std::shared_ptr<RelayServer> s_;
    tcp::endpoint listening_;
    std::shared_ptr<RelayClient> client_;
    std::shared_ptr<core::runtime::Doorbell> wake_;
    Registration<std::string>& registration_;
    std::shared_ptr<Link> link_;
};

}  // namespace

bool reaches_listener(const asio::ip::address& own, const asio::ip::address& a) {
    if (own.is_v4()) {
        // An IPv6 address never reaches an IPv4 listener.
        if (!a.is_v4()) return false;
        if (own.is_unspecified()) return a.is_unspecified() || a.is_loopback();
        if (own.is_loopback()) return a == own || a.is_unspecified();
        return a == own;
    }
    if (a.is_v4()) {
        // A listener on "::" takes IPv4 connections too (a dual-stack socket): a local IPv4
        // address at its port is this relay as well.
        return own.is_unspecified() && (a.is_unspecified() || a.is_loopback());
    }
    if (own.is_unspecified() || own.is_loopback()) return a.is_unspecified() || a.is_loopback();
    return a == own;
}

core::Task<bool> target_is_this_relay(tcp::endpoint listening, std::string host, std::uint16_t port) {
    if (port != listening.port()) co_return false;
    tcp::resolver resolver(co_await asio::this_coro::executor);
    asio::steady_timer limit(co_await asio::this_coro::executor, relay_resolve_wait);
    auto r = co_await (resolver.async_resolve(host, std::to_string(port), use_tuple) || limit.async_wait(use_tuple));
    if (r.index() == 1) co_return false;
    auto [ec, results] = std::get<0>(r);
    if (ec) co_return false;
    for (const auto& entry : results)
        if (reaches_listener(listening.address(), entry.endpoint().address())) co_return true;
    co_return false;
}

core::Task<void> serve_relay_connection(tcp::socket socket, Arrival a, std::shared_ptr<RelayServer> s,
                                        tcp::endpoint listening, std::shared_ptr<RelayClient> client) {
    auto permit = a.permit;
    // In the table before it is logged as open, out of it before it is logged as closed.
    auto wake = std::make_shared<core::runtime::Doorbell>();
    Registration registration(*s->table, a.conn, wake, a.stop);
    s->events.connection_opened(a.conn, a.peer);
    RelayConnection connection(std::move(socket), a, s, listening, std::move(client), wake, registration);
    const auto reason = co_await connection.run();
    registration.leave();
    s->events.connection_closed(a.conn, a.peer, reason);
}

}  // namespace tavrel::servers::socket
