#include "engine/pool/load_pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/frame_cache.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/decode.hpp"
#include "engine/http/proxy.hpp"
#include "engine/http/request.hpp"
#include "engine/http/response.hpp"
#include "engine/http/transport.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/pool/h2_session.hpp"
#include "engine/pool/plain_http1.hpp"
#include "engine/pool/pool.hpp"

// A request's run on the pool and its steps take their frames from their loop's own lists.
TAVREL_REUSED_FRAMES(tavrel::engine::pool::LoadPool*);
// The origin's connection set-up steps, which are its members (the origin comes first).
TAVREL_REUSED_FRAMES(tavrel::engine::pool::OriginPool&);

namespace tavrel::engine::pool {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;
using http::detail::Connection;

std::chrono::nanoseconds since(Clock::time_point from) {
    return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(Clock::now() - from));
}

// The request head's size on the wire: request line, header lines and the blank line.
std::uint64_t request_head_size(const http::RequestHead& head) {
    std::uint64_t n = head.method.size() + 1 + head.target.size() + 11 + 2;
    for (const auto& [name, value] : head.headers) n += name.size() + value.size() + 4;
    return n;
}

// Characters 0x20 to 0x7E and tabs only.
bool is_visible_text(std::string_view v) {
    return std::ranges::all_of(v, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The connection ended before the answer was complete: it closed, or its transport failed (a
// reset, a broken pipe) while the request was written or its answer's head awaited.
bool closed_before_complete(const http::EngineError& e) {
    return e.message.find("connection closed before message completed") != std::string::npos ||
           e.message.starts_with("connection error: ") || e.message.starts_with("error writing a body to connection: ");
}

// The ALPN offer of a pooled TLS connection: the test's HTTP version preference.
http::AlpnChoice alpn_for(workspace::HttpVersionPref v) {
    using V = workspace::HttpVersionPref;
    return v == V::http1 ? http::AlpnChoice::http1 : v == V::http2 ? http::AlpnChoice::http2 : http::AlpnChoice::auto_;
}

}  // namespace

// The origin's connect lock: one holder at a time, the others queued in arrival order; a waiter
// whose request is abandoned leaves the queue. Holding it is a value in a channel of capacity one.
class ConnectLock {
public:
    class Held {
    public:
        Held() = default;
        explicit Held(ConnectLock* l) : lock_(l) {}
        Held(Held&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() { release(); }
        void release() {
            if (auto* l = std::exchange(lock_, nullptr)) l->channel()->try_receive([](boost::system::error_code) {});
        }

    private:
        ConnectLock* lock_ = nullptr;
    };

    core::Task<Held> acquire() {
        auto* ch = channel(co_await asio::this_coro::executor);
        auto [ec] = co_await ch->async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
        if (ec) throw boost::system::system_error(ec);  // abandoned while waiting
        co_return Held(this);
    }

private:
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    Channel* channel(std::optional<asio::any_io_executor> ex = std::nullopt) {
        std::lock_guard lock(mu_);
        if (!ch_) ch_ = std::make_unique<Channel>(*ex, 1);
        return ch_.get();
    }
    std::mutex mu_;
    std::unique_ptr<Channel> ch_;
};

struct ConnectFailure {
    Clock::time_point at;
    http::EngineError error;
};

// One request slot on a shared HTTP/2 connection, given back when the request ends.
struct Slot {
    std::shared_ptr<Http2Connection> c;
    explicit Slot(std::shared_ptr<Http2Connection> pc = nullptr) : c(std::move(pc)) {}
    Slot(Slot&& o) noexcept : c(std::move(o.c)) {}
    Slot& operator=(Slot&& o) noexcept {
        if (this != &o) {
            if (c) c->in_flight.fetch_sub(1);
            c = std::move(o.c);
        }
        return *this;
    }
    ~Slot() {
        if (c) c->in_flight.fetch_sub(1);
    }
};

// The connection a request holds while it runs.
struct PooledConnection {
    std::shared_ptr<Connection> h1;  // an HTTP/1.1 connection owned by the request
    Slot h2;                         // or a slot on an HTTP/2 connection
    bool fresh = false;              // opened for this request
    std::chrono::nanoseconds setup{0};
};

// A kept-alive HTTP/1.1 connection waiting on its origin's idle stack, and since when.
struct IdleConnection {
    std::shared_ptr<Connection> connection;
    Clock::time_point since;
};

// One origin of the pool (scheme, host and port): its kept-alive connections, its protocol and the
// lock its connection set-ups are made under. Shared by the pool's table, its requests and their
// set-ups; it lives as long as the pool.
struct OriginPool {
    std::string host;
    std::uint16_t port = 0;
    bool https = false;
    std::optional<http::ProxyUrl> proxy;
    bool forward = false;  // plain requests go to a forwarding proxy in absolute form
    // Plain HTTP/1.1 straight or through a forwarding proxy: sent on the pool's own connections.
    bool plain = false;
    struct PlainIdle {
        std::unique_ptr<PlainHttp1> connection;
        Clock::time_point since;
    };
    std::mutex mu;
    std::vector<IdleConnection> idle;   // most recently idle last
    std::vector<PlainIdle> plain_idle;  // the same for the plain HTTP/1.1 connections
    OriginConnections h2;               // its HTTP/2 connections and the origin's protocol
    ConnectLock connect_lock;
    std::optional<ConnectFailure> failure;  // read and written only with the connect lock held

    // A slot on the kept-alive HTTP/2 connection with the fewest requests in flight, if one has
    // room.
    std::optional<PooledConnection> pick_http2();
    // The transport, the protocol its TLS handshake (or the preference) chose, and that
    // protocol's client handshake.
    core::Task<http::Result<PooledConnection>> handshake(LoadPool* pool);
    // `handshake`, with the time it took.
    core::Task<http::Result<PooledConnection>> connect_timed(LoadPool* pool);
    // With the connect lock held: a failure recorded since this caller began to wait is its
    // answer too; otherwise one attempt, whose failure is recorded for the callers behind.
    core::Task<http::Result<PooledConnection>> connect_coalesced(LoadPool* pool, Clock::time_point wait_start);
};

std::uint64_t response_head_size(std::string_view reason, const http::Headers& headers) {
    std::uint64_t n = 17 + reason.size();
    for (const auto& [name, value] : headers) n += name.size() + value.size() + 4;
    return n;
}

// A request as each protocol sends it, or why that protocol cannot carry it.
struct Form {
    http::Result<WireRequest> request =
        http::fail(http::ErrorKind::invalid_request, "This HTTP version isn't used for this request");
    std::uint64_t head_size = 0;
    http::detail::Http1Head written;  // the HTTP/1.1 form's head as it goes out, written once
};

struct LoadRequest {
    std::shared_ptr<OriginPool> origin;
    Form h1, h2;
    std::uint64_t body_size = 0;
    std::string method;
    bool capture = false;
    std::size_t capture_limit = 0;
};

std::optional<PooledConnection> OriginPool::pick_http2() {
    if (auto pc = pool::pick_http2(h2)) return PooledConnection{nullptr, Slot(std::move(pc))};
    return std::nullopt;
}

core::Task<http::Result<PooledConnection>> OriginPool::handshake(LoadPool* pool) {
    const auto pref = pool->options_.http_version;
    http::ConnectTarget target;
    target.timeout = pool->options_.connect_timeout;
    target.host = host;
    target.tls_files = pool->options_.tls_files;
    target.proxy = proxy;
    target.port = port;
    target.tls = https;
    target.force_tunnel = proxy && !forward;
    target.alpn = https ? alpn_for(pref) : http::AlpnChoice::no_alpn;
    auto transport = co_await http::connect_transport(std::move(target), pool->tls_cache_);
    if (!transport) co_return std::unexpected(transport.error());
    pool->opened_.fetch_add(1);
    const bool on_h2 =
        https ? transport->tls && transport->tls->alpn == "h2" : pref == workspace::HttpVersionPref::http2;
    if (https && !on_h2 && pref == workspace::HttpVersionPref::http2)
        co_return std::unexpected(http::http2_not_agreed_error());
    h2.protocol = on_h2 ? OriginProtocol::http2 : OriginProtocol::http1;
    if (!on_h2)
        co_return PooledConnection{http::detail::make_http1_connection(std::move(transport->stream), host), Slot{}};
    auto session = co_await H2Session::handshake(std::move(transport->stream), host);
    if (!session) co_return std::unexpected(session.error());
    auto pc = std::make_shared<Http2Connection>();
    pc->connection = std::move(*session);
    pc->in_flight = 1;  // the slot of the request that asked for it
    if (pool->options_.keep_alive) h2.add(pc);
    co_return PooledConnection{nullptr, Slot(std::move(pc))};
}

core::Task<http::Result<PooledConnection>> OriginPool::connect_timed(LoadPool* pool) {
    const auto start = Clock::now();
    auto r = co_await handshake(pool);
    if (!r) co_return std::move(r);
    r->fresh = true;
    r->setup = since(start);
    co_return std::move(r);
}

core::Task<http::Result<PooledConnection>> OriginPool::connect_coalesced(LoadPool* pool, Clock::time_point wait_start) {
    if (failure && failure->at >= wait_start) co_return std::unexpected(failure->error);
    auto r = co_await connect_timed(pool);
    // An attempt abandoned by its request's time-out is no failure of the server's.
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (!r && cancelled != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    if (r) failure.reset();
    else failure = ConnectFailure{Clock::now(), r.error()};
    co_return std::move(r);
}

// The steps of a dispatch that need no frame of their own; a friend of the pool so they reach its
// origins and counter.
struct Dispatch {
    // The most recently idle connection still open and idle for at most `max_idle` at `now`, if any.
    static std::optional<PooledConnection> take_idle(OriginPool& origin, Clock::time_point now) {
        for (;;) {
            std::optional<IdleConnection> top;
            {
                std::lock_guard lock(origin.mu);
                if (origin.idle.empty()) return std::nullopt;
                top = std::move(origin.idle.back());
                origin.idle.pop_back();
            }
            if (!top->connection->is_open() || now - top->since > max_idle) continue;
            // Not ready (the server closed it while idle): dropped, and the next one is looked at.
            if (!top->connection->ready()) continue;
            return PooledConnection{std::move(top->connection), Slot{}};
        }
    }

    // The captured head: lower-case names, all values of one name together, the names in the
    // order they first came.
    static CapturedResponse captured_head(const http::Headers& headers) {
        CapturedResponse c;
        c.headers.reserve(headers.size());
        for (const auto& [name, value] : headers) {
            auto lower = core::text::ascii_lower(name);
            auto at = c.headers.end();
            for (auto it = c.headers.rbegin(); it != c.headers.rend(); ++it)
                if (it->first == lower) {
                    at = it.base();  // just after the last value of this name
                    break;
                }
            c.headers.emplace(at, std::move(lower), core::text::lossy_utf8(value));
        }
        return c;
    }

    // The captured head and body; the body decoded with the first Content-Encoding value when it
    // is plain text (a failed decoding leaves the captured bytes as they came).
    static core::Task<CapturedResponse> captured(LoadPool* pool, const http::Headers& headers, std::string kept,
                                                 std::size_t limit) {
        auto c = captured_head(headers);
        c.body = std::move(kept);
        const auto coding =
            std::ranges::find_if(headers, [](const auto& h) { return http::iequals(h.name, "content-encoding"); });
        if (coding != headers.end() && is_visible_text(coding->value) && !c.body.empty()) {
            // The lambda only points into this frame, which outlives the wait.
            std::string* raw = &c.body;
            const std::string* value = &coding->value;
            auto decoding = core::offload(
                pool->blocking_, [raw, value, limit] { return http::decode_body(std::move(*raw), *value, limit); });
            auto decoded = co_await std::move(decoding);
            c.body = std::move(decoded.bytes);
        }
        co_return c;
    }

    // The most recently idle plain connection still open, idle for at most `max_idle` at `now` and
    // not closed by the server meanwhile.
    static std::unique_ptr<PlainHttp1> take_plain_idle(OriginPool& origin, Clock::time_point now) {
        for (;;) {
            std::optional<OriginPool::PlainIdle> top;
            {
                std::lock_guard lock(origin.mu);
                if (origin.plain_idle.empty()) return nullptr;
                top = std::move(origin.plain_idle.back());
                origin.plain_idle.pop_back();
            }
            if (!top->connection->is_open() || now - top->since > max_idle) continue;
            // Not ready (the server closed it while idle): dropped, and the next one is looked at.
            if (!top->connection->ready()) continue;
            return std::move(top->connection);
        }
    }

    static core::Task<http::Result<std::unique_ptr<PlainHttp1>>> plain_connect(LoadPool* pool,
                                                                               const OriginPool& origin) {
        http::ConnectTarget target;
        target.timeout = pool->options_.connect_timeout;
        target.host = origin.host;
        target.proxy = origin.proxy;
        target.port = origin.port;
        auto transport = co_await http::connect_transport(std::move(target), pool->tls_cache_);
        if (!transport) co_return std::unexpected(transport.error());
        pool->opened_.fetch_add(1);
        co_return std::make_unique<PlainHttp1>(std::move(transport->stream));
    }
};

core::Task<LoadResponse> LoadPool::dispatch_plain(LoadPool* pool,
                                                  [[maybe_unused]] std::shared_ptr<const LoadRequest> owned,
                                                  const LoadRequest* p, Clock::time_point start, LoadResponse* into) {
    LoadResponse own;
    LoadResponse& out = into ? *into : own;
    // A failed request has no status, also when its head had come before the failure.
    const auto fail = [&](http::EngineError e) {
        out.error = std::move(e);
        out.status = 0;
        out.total = since(start);
        return std::move(out);
    };
    const auto& form = p->h1;
    bool retried = false;
    for (;;) {
        std::unique_ptr<PlainHttp1> conn;
        bool fresh = false;
        if (pool->options_.keep_alive) conn = Dispatch::take_plain_idle(*p->origin, start);
        if (!conn) {
            const auto connect_start = Clock::now();
            auto opened = co_await Dispatch::plain_connect(pool, *p->origin);
            if (!opened) co_return fail(std::move(opened.error()));
            conn = std::move(*opened);
            fresh = true;
            out.new_connection = true;
            out.connect_time = out.connect_time.value_or(std::chrono::nanoseconds(0)) + since(connect_start);
        }
        if (!form.request) co_return fail(form.request.error());
        out.bytes_sent += form.head_size + p->body_size;
        const auto sent_at = Clock::now();
        std::string kept;
        auto sent =
            co_await conn->send(form.written, form.request->body, p->capture ? &kept : nullptr, p->capture_limit);
        if (!sent) {
            // Closed before the answer was complete, or cancelled: sent again once on another
            // connection, whatever the method.
            const bool retryable =
                closed_before_complete(sent.error()) || sent.error().kind == http::ErrorKind::cancelled;
            if (retryable && !fresh && !retried) {
                retried = true;
                continue;
            }
            co_return fail(map_send_error(std::move(sent.error())));
        }
        out.status = conn->status();

        // The head is in: its time, its size and the server's own timing.
        const auto headers_at = Clock::now();
        out.time_to_first_byte = std::max(std::chrono::nanoseconds(0), headers_at - sent_at);
        const auto& headers = conn->headers();
        out.bytes_received += response_head_size(
            conn->reason() ? std::string_view(*conn->reason()) : http::standard_reason(conn->status()), headers);
        out.server_timing = server_timing_value(headers);
        if (p->capture && kept.capacity() < p->capture_limit) kept.reserve(capture_capacity(headers, p->capture_limit));
        auto body = conn->body_finished();
        if (!body) body = co_await conn->finish_body();
        out.bytes_received += conn->body_bytes();
        if (!*body) co_return fail(std::move(body->error()));
        auto end = Clock::now();
        out.download_time = std::max(std::chrono::nanoseconds(0), end - headers_at);
        if (p->capture) {
            out.captured = co_await Dispatch::captured(pool, headers, std::move(kept), p->capture_limit);
            end = Clock::now();
        }
        if (pool->options_.keep_alive && conn->is_open()) {
            std::lock_guard lock(p->origin->mu);
            p->origin->plain_idle.push_back({std::move(conn), end});
        }
        out.ok = true;
        out.ended = end;
        out.total = std::max(std::chrono::nanoseconds(0), end - start);
        co_return std::move(out);
    }
}

// One frame a request: the request's clock readings are its send, its head and its end, and the
// end serves the body's time, the total and the connection's idle mark.
core::Task<LoadResponse> LoadPool::dispatch(LoadPool* pool, [[maybe_unused]] std::shared_ptr<const LoadRequest> owned,
                                            const LoadRequest* p, Clock::time_point start, LoadResponse* into) {
    LoadResponse own;
    LoadResponse& out = into ? *into : own;
    // A failed request has no status, also when its head had come before the failure.
    const auto fail = [&](http::EngineError e) {
        out.error = std::move(e);
        out.status = 0;
        out.total = since(start);
        return std::move(out);
    };
    bool retried = false;
    for (;;) {
        // A kept-alive HTTP/1.1 connection is taken here, without a coroutine of its own;
        // anything else goes through `LoadPool::acquire`.
        http::Result<PooledConnection> acquired;
        std::optional<PooledConnection> idle;
        if (pool->options_.keep_alive && p->origin->h2.protocol.load() == OriginProtocol::http1)
            idle = Dispatch::take_idle(*p->origin, start);
        if (idle) {
            acquired = std::move(*idle);
        } else {
            auto opened = co_await LoadPool::acquire(pool, p->origin);
            acquired = std::move(opened);
        }
        if (!acquired) co_return fail(std::move(acquired.error()));
        if (acquired->fresh) {
            out.new_connection = true;
            out.connect_time = out.connect_time.value_or(std::chrono::nanoseconds(0)) + acquired->setup;
        }
        const bool on_h2 = acquired->h2.c != nullptr;
        const auto& form = on_h2 ? p->h2 : p->h1;
        if (!form.request) co_return fail(form.request.error());
        out.bytes_sent += form.head_size + p->body_size;
        const auto sent_at = Clock::now();
        http::Result<http::detail::ConnResponse> response;
        bool retryable = false;
        if (on_h2) {
            auto session = std::static_pointer_cast<H2Session>(acquired->h2.c->connection);
            auto r = co_await session->exchange(session, form.request->head, form.request->body);
            if (r) {
                response = std::move(*r);
            } else {
                // Given back unsent: the connection takes no more and the request may go
                // elsewhere; sent on a connection that then failed: the connection is done.
                if (r.error().unsent || r.error().connection_lost) acquired->h2.c->dead = true;
                retryable = r.error().unsent;
                response = std::unexpected(std::move(r.error().error));
            }
        } else {
            // A connection closed between the pick and the send gives the request back unsent.
            const bool unsent = !acquired->h1->is_open();
            response = co_await acquired->h1->send_written(acquired->h1, &form.written, form.request->body);
            // Given back unsent, closed before the answer was complete, or cancelled: sent again
            // once on another connection, whatever the method.
            if (!response)
                retryable = unsent || closed_before_complete(response.error()) ||
                            response.error().kind == http::ErrorKind::cancelled;
        }
        if (!response) {
            if (retryable && !acquired->fresh && !retried) {
                retried = true;
                continue;
            }
            co_return fail(map_send_error(response.error()));
        }
        out.status = response->head.status;

        // The head is in: its time, its size and the server's own timing.
        const auto headers_at = Clock::now();
        out.time_to_first_byte = std::max(std::chrono::nanoseconds(0), headers_at - sent_at);
        const auto& head = response->head;
        out.bytes_received += response_head_size(
            head.reason ? std::string_view(*head.reason) : http::standard_reason(head.status), head.headers);
        out.server_timing = server_timing_value(head.headers);
        std::string kept;
        if (p->capture) kept.reserve(capture_capacity(head.headers, p->capture_limit));
        for (;;) {
            auto chunk = co_await response->body->next_chunk();
            if (!chunk) co_return fail(std::move(chunk.error()));
            if (!*chunk) break;
            out.bytes_received += (*chunk)->size();
            if (p->capture && kept.size() < p->capture_limit)
                kept.append(**chunk, 0, std::min(p->capture_limit - kept.size(), (*chunk)->size()));
        }
        auto end = Clock::now();
        out.download_time = std::max(std::chrono::nanoseconds(0), end - headers_at);
        if (p->capture) {
            out.captured = co_await Dispatch::captured(pool, head.headers, std::move(kept), p->capture_limit);
            end = Clock::now();
        }
        if (!on_h2 && pool->options_.keep_alive && acquired->h1->is_open()) {
            std::lock_guard lock(p->origin->mu);
            p->origin->idle.push_back({std::move(acquired->h1), end});
        }
        out.ok = true;
        out.ended = end;
        out.total = std::max(std::chrono::nanoseconds(0), end - start);
        co_return std::move(out);
    }
}

core::Task<http::Result<PooledConnection>> LoadPool::acquire(LoadPool* pool, std::shared_ptr<OriginPool> origin) {
    if (!pool->options_.keep_alive) co_return co_await origin->connect_timed(pool);
    auto state = origin->h2.protocol.load();
    if (state == OriginProtocol::unknown) {
        // The first connection decides the protocol while the others wait for it.
        const auto wait_start = Clock::now();
        auto held = co_await origin->connect_lock.acquire();
        state = origin->h2.protocol.load();
        if (state == OriginProtocol::unknown) co_return co_await origin->connect_coalesced(pool, wait_start);
    }
    if (state == OriginProtocol::http2) {
        if (auto found = origin->pick_http2()) co_return std::move(*found);
        const auto wait_start = Clock::now();
        auto held = co_await origin->connect_lock.acquire();
        if (auto found = origin->pick_http2()) co_return std::move(*found);
        co_return co_await origin->connect_coalesced(pool, wait_start);
    }
    if (auto idle = Dispatch::take_idle(*origin, Clock::now())) co_return std::move(*idle);
    co_return co_await origin->connect_timed(pool);
}

LoadPool::LoadPool(boost::asio::thread_pool& blocking, LoadPoolOptions options)
    : blocking_(blocking), options_(std::move(options)) {}

LoadPool::~LoadPool() = default;

http::Result<void> LoadPool::check_version(workspace::HttpVersionPref version) {
    if (version == workspace::HttpVersionPref::http3)
        return http::fail(http::ErrorKind::invalid_request, "HTTP/3 isn't supported for load tests yet");
    return {};
}

http::Result<std::unique_ptr<LoadPool>> pool_tls_connector(boost::asio::thread_pool& blocking,
                                                           LoadPoolOptions options) {
    if (auto ok = LoadPool::check_version(options.http_version); !ok) return std::unexpected(ok.error());
    std::unique_ptr<LoadPool> pool(new LoadPool(blocking, std::move(options)));
    const auto& files = pool->options_.tls_files;
    if (files.ca_cert_path || files.client_cert_path || files.client_key_path)
        if (auto ok = http::check_tls_config(pool->tls_cache_, files, alpn_for(pool->options_.http_version)); !ok)
            return std::unexpected(ok.error());
    return pool;
}

std::size_t OriginKey::Hash::operator()(const OriginKey& k) const noexcept {
    return std::hash<std::string>{}(k.host) ^ (std::size_t{k.port} << 1 | std::size_t{k.https});
}

std::shared_ptr<OriginPool> LoadPool::origin_for(OriginKey key) {
    std::lock_guard lock(mu_);
    auto& slot = origins_[key];
    if (!slot) {
        using V = workspace::HttpVersionPref;
        const auto pref = options_.http_version;
        const bool https = key.https;
        slot = std::make_shared<OriginPool>();
        if (const auto* proxy = options_.proxy.proxy_for(key.host, https)) slot->proxy = *proxy;
        // A plain origin is forwarded through a proxy, except with HTTP/2, which needs a tunnel.
        slot->forward = slot->proxy && !https && pref != V::http2;
        slot->h2.protocol = pref == V::http2            ? OriginProtocol::http2
                            : pref == V::auto_ && https ? OriginProtocol::unknown
                                                        : OriginProtocol::http1;
        slot->host = std::move(key.host), slot->port = key.port, slot->https = https;
        slot->plain = !https && slot->h2.protocol == OriginProtocol::http1 && (!slot->proxy || slot->forward);
    }
    return slot;
}

namespace {

std::uint16_t scheme_port(bool https) { return https ? 443 : 80; }

// Both forms of a request: HTTP/1.1 with its Host row (absolute target through a forwarding
// proxy), HTTP/2 with the authority in its target and no Host row.
http::Result<LoadRequest> prepare(OriginPool* origin, const TargetRequest& request, const url::Url& u,
                                  workspace::HttpVersionPref pref) {
    using V = workspace::HttpVersionPref;
    LoadRequest p;
    p.method = request.method;
    p.capture = request.capture;
    p.capture_limit = request.capture_limit;
    auto rows = request.headers;
    const bool has_host = std::ranges::any_of(rows, [](const auto& r) { return http::iequals(r.name, "host"); });
    if (!has_host) {
        const bool default_port_used = origin->port == scheme_port(origin->https);
        rows.insert(rows.begin(),
                    http::Header{"Host", default_port_used ? u.host : fmt::format("{}:{}", u.host, origin->port)});
    }
    auto build = [&](bool h2) -> Form {
        Form f;
        auto form_rows = rows;
        if (!h2 && origin->forward && origin->proxy && origin->proxy->username)
            form_rows.push_back({"Proxy-Authorization", http::basic_auth_value(*origin->proxy->username,
                                                                               origin->proxy->password.value_or(""))});
        auto target = h2 ? http::build_request_uri(u, true, http::host_header_value(form_rows))
                         : http::build_request_uri(u, origin->forward, std::nullopt);
        if (!target) {
            f.request = std::unexpected(target.error());
            return f;
        }
        if (h2) std::erase_if(form_rows, [](const auto& r) { return http::iequals(r.name, "host"); });
        auto head = http::build_request_head(
            request.method, *target, h2 ? http::HttpVersion::http2 : http::HttpVersion::http11, std::move(form_rows));
        if (!head) {
            f.request = std::unexpected(head.error());
            return f;
        }
        f.request = build_wire_request(head->method, head->target, head->version, head->headers, request.body);
        f.head_size = request_head_size(f.request->head);
        if (!h2) f.written = http::detail::http1_head(f.request->head);
        return f;
    };
    const bool want_h1 = pref != V::http2;
    const bool want_h2 = pref == V::http2 || (pref == V::auto_ && origin->https);
    if (want_h1) p.h1 = build(false);
    if (want_h2) p.h2 = build(true);
    if (want_h1 && want_h2) {
        if (!p.h1.request && !p.h2.request) return std::unexpected(p.h1.request.error());
    } else if (want_h1 && !p.h1.request) {
        return std::unexpected(p.h1.request.error());
    } else if (want_h2 && !p.h2.request) {
        return std::unexpected(p.h2.request.error());
    }
    p.body_size = request.body ? request.body->size() : 0;
    return p;
}

}  // namespace

// A request kept by the pool with its prepared forms (or why it cannot be sent).
struct LoadPool::Shared {
    std::shared_ptr<const TargetRequest> request;
    http::Result<std::shared_ptr<const LoadRequest>> prepared;
};

core::Task<LoadResponse> LoadPool::send(TargetRequest target) {
    return send_with_timeout(Clock::now(), std::move(target));
}

core::Task<LoadResponse> LoadPool::send_with_timeout(Clock::time_point start, TargetRequest target) {
    auto prepared = prepare_load_request(*this, target);
    if (!prepared) return failed(start, std::move(prepared.error()));
    const auto* request = prepared->get();
    return send_with_timeout(start, std::move(*prepared), request);
}

core::Task<LoadResponse> LoadPool::send_shared(Clock::time_point start, std::shared_ptr<const TargetRequest> target) {
    return send_shared(start, share(target));
}

// Not a coroutine of its own: the request's dispatch is the only frame a shared request adds.
core::Task<LoadResponse> LoadPool::send_shared(Clock::time_point start, const Shared& shared) {
    if (!shared.prepared) return failed(start, shared.prepared.error());
    // The pool keeps the shared forms: the dispatch needs no reference of its own.
    return send_with_timeout(start, nullptr, shared.prepared->get());
}

const LoadPool::Shared& LoadPool::share(const std::shared_ptr<const TargetRequest>& target) {
    {
        std::lock_guard lock(shared_mu_);
        if (auto it = shared_.find(target.get()); it != shared_.end()) return *it->second;
    }
    auto made = std::make_unique<const Shared>(Shared{target, prepare_load_request(*this, *target)});
    std::lock_guard lock(shared_mu_);
    // The entry holds the target, so its address names it for as long as the pool lives.
    return *shared_.try_emplace(target.get(), std::move(made)).first->second;
}

http::Result<std::shared_ptr<const LoadRequest>> prepare_load_request(LoadPool& pool, const TargetRequest& target) {
    auto u = http::parse_http_url(target.url);
    if (!u) return std::unexpected(u.error());
    const bool https = u->scheme == "https";
    OriginKey key{core::text::ascii_lower(http::strip_brackets(u->host)), u->port.value_or(scheme_port(https)), https};
    auto origin = pool.origin_for(std::move(key));
    auto prepared = prepare(origin.get(), target, *u, pool.options_.http_version);
    if (!prepared) return std::unexpected(prepared.error());
    prepared->origin = std::move(origin);
    return std::make_shared<const LoadRequest>(std::move(*prepared));
}

core::Task<LoadResponse> LoadPool::failed(Clock::time_point start, http::EngineError error) {
    LoadResponse out;
    out.error = std::move(error);
    out.total = since(start);
    co_return out;
}

// Without a time-out the dispatch is the send's only frame.
core::Task<LoadResponse> LoadPool::send_with_timeout(Clock::time_point start, std::shared_ptr<const LoadRequest> owned,
                                                     const LoadRequest* request) {
    if (!options_.request_timeout) {
        if (request->origin->plain) return dispatch_plain(this, std::move(owned), request, start, nullptr);
        return dispatch(this, std::move(owned), request, start, nullptr);
    }
    return send_within(start, std::move(owned), request);
}

core::Task<LoadResponse> LoadPool::send_within(Clock::time_point start, std::shared_ptr<const LoadRequest> owned,
                                               const LoadRequest* request) {
    using namespace asio::experimental::awaitable_operators;
    LoadResponse out;
    asio::steady_timer timer(co_await asio::this_coro::executor, *options_.request_timeout);
    // Past the deadline the dispatch is abandoned wherever it waits: its connection is dropped, a
    // held connect lock and an HTTP/2 slot are given back; what it measured so far stays in `out`.
    auto dispatching = request->origin->plain ? dispatch_plain(this, std::move(owned), request, start, &out)
                                              : dispatch(this, std::move(owned), request, start, &out);
    auto r = co_await (std::move(dispatching) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    out.error = http::timeout_error("Request", *options_.request_timeout);
    out.ok = false;
    out.status = 0;
    out.total = since(start);
    co_return out;
}

std::optional<TargetOrigin> target_origin(std::string_view url, const http::Headers& headers) {
    auto u = http::parse_http_url(url);
    if (!u) return std::nullopt;
    TargetOrigin t;
    t.https = u->scheme == "https";
    t.host = core::text::ascii_lower(http::strip_brackets(u->host));
    t.port = u->port.value_or(scheme_port(t.https));
    for (const auto& h : headers)
        if (http::iequals(h.name, "host")) t.host_headers.push_back(core::text::ascii_lower(h.value));
    return t;
}

void LoadPool::add_origin(std::string_view url, const http::Headers& headers) {
    auto t = target_origin(url, headers);
    if (!t) return;
    std::lock_guard lock(allowed_mu_);
    if (std::ranges::find(allowed_, *t) == allowed_.end()) allowed_.push_back(std::move(*t));
}

bool LoadPool::allows(std::string_view url, const http::Headers& headers) const {
    std::lock_guard lock(allowed_mu_);
    if (allowed_.empty()) return true;
    auto t = target_origin(url, headers);
    return t && std::ranges::find(allowed_, *t) != allowed_.end();
}

void LoadPool::distinct_origins(std::vector<std::string>& hosts, std::string_view url, const http::Headers& headers) {
    auto t = target_origin(url, headers);
    if (t && std::ranges::find(hosts, t->host) == hosts.end()) hosts.push_back(std::move(t->host));
}

}  // namespace tavrel::engine::pool
