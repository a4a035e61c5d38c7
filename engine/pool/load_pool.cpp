#include "engine/pool/load_pool.hpp"

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>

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
#include "engine/pool/pool.hpp"

namespace tavrel::engine::pool {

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

bool closed_before_complete(const http::EngineError& e) {
    return e.message.find("connection closed before message completed") != std::string::npos;
}

}  // namespace

struct LoadPool::Origin {
    struct Idle {
        std::shared_ptr<Connection> connection;
        Clock::time_point since;
    };
    std::string host;
    std::uint16_t port = 0;
    bool https = false;
    std::mutex mu;
    std::vector<Idle> idle;  // most recently idle last
};

std::uint64_t response_head_size(std::string_view reason, const http::Headers& headers) {
    std::uint64_t n = 17 + reason.size();
    for (const auto& [name, value] : headers) n += name.size() + value.size() + 4;
    return n;
}

// The steps of one request; a friend of the pool so they reach its origins and counter.
struct Dispatch {
    struct Acquired {
        std::shared_ptr<Connection> connection;
        bool fresh = false;
        std::chrono::nanoseconds setup{0};
    };

    static core::Task<http::Result<Acquired>> open(LoadPool* pool, std::shared_ptr<LoadPool::Origin> origin) {
        const auto start = Clock::now();
        http::ConnectTarget target;
        target.timeout = pool->options_.connect_timeout;
        target.host = origin->host;
        target.tls_files = pool->options_.tls_files;
        target.port = origin->port;
        target.tls = origin->https;
        target.alpn = origin->https ? http::AlpnChoice::http1 : http::AlpnChoice::no_alpn;
        auto transport = co_await http::connect_transport(std::move(target), pool->tls_cache_);
        if (!transport) co_return std::unexpected(transport.error());
        pool->opened_.fetch_add(1);
        auto connection = http::detail::make_http1_connection(std::move(transport->stream), origin->host);
        co_return Acquired{std::move(connection), true, since(start)};
    }

    static LoadResponse failed(LoadResponse out, Clock::time_point start, http::EngineError error) {
        out.error = std::move(error);
        out.total = since(start);
        return out;
    }

    // The most recently idle connection still open and idle for at most `max_idle`, else a new one.
    static core::Task<http::Result<Acquired>> acquire(LoadPool* pool, std::shared_ptr<LoadPool::Origin> origin) {
        while (pool->options_.keep_alive) {
            std::optional<LoadPool::Origin::Idle> top;
            {
                std::lock_guard lock(origin->mu);
                if (origin->idle.empty()) break;
                top = std::move(origin->idle.back());
                origin->idle.pop_back();
            }
            if (!top->connection->is_open() || since(top->since) > max_idle) continue;
            co_return Acquired{std::move(top->connection), false, {}};
        }
        co_return co_await open(pool, std::move(origin));
    }

    // Measures the response and reads its body to the end, keeping at most the capture limit.
    static core::Task<http::Result<void>> read(http::detail::ConnResponse response, bool capture, std::size_t limit,
                                               Clock::time_point sent_at, boost::asio::thread_pool* blocking,
                                               LoadResponse* out) {
        const auto headers_at = Clock::now();
        out->time_to_first_byte = since(sent_at);
        const auto& head = response.head;
        out->bytes_received +=
            response_head_size(head.reason ? std::string_view(*head.reason) : http::standard_reason(head.status),
                               head.headers);
        out->server_timing = server_timing_text(head.headers);
        std::string kept;
        if (capture) kept.reserve(body_capacity_hint(head.headers, limit));
        for (;;) {
            auto chunk = co_await response.body->next_chunk();
            if (!chunk) co_return std::unexpected(chunk.error());
            if (!*chunk) break;
            out->bytes_received += (*chunk)->size();
            if (capture && kept.size() < limit) kept.append(**chunk, 0, std::min(limit - kept.size(), (*chunk)->size()));
        }
        out->download_time = since(headers_at);
        if (capture) {
            CapturedResponse c;
            for (const auto& [name, value] : head.headers)
                c.headers.emplace_back(core::text::ascii_lower(name), core::text::lossy_utf8(value));
            c.body = std::move(kept);
            // Decoded with the first Content-Encoding value when it is plain text; a failed
            // decoding leaves the captured bytes as they came.
            const auto coding = std::ranges::find_if(head.headers, [](const auto& h) {
                return http::iequals(h.name, "content-encoding");
            });
            if (coding != head.headers.end() && is_visible_text(coding->value) && !c.body.empty()) {
                // The lambda only points into this frame, which outlives the wait.
                std::string* raw = &c.body;
                const std::string* value = &coding->value;
                auto decoded = co_await core::offload(*blocking, [raw, value, limit] {
                    return http::decode_body(std::move(*raw), *value, limit);
                });
                c.body = std::move(decoded.bytes);
            }
            out->captured = std::move(c);
        }
        co_return http::Result<void>{};
    }
};

LoadPool::LoadPool(http::TlsConfigCache& tls_cache, boost::asio::thread_pool& blocking, LoadPoolOptions options)
    : tls_cache_(tls_cache), blocking_(blocking), options_(std::move(options)) {}

LoadPool::~LoadPool() = default;

std::shared_ptr<LoadPool::Origin> LoadPool::origin_for(std::string host, std::uint16_t port, bool https) {
    auto key = fmt::format("{}://{}:{}", https ? "https" : "http", host, port);
    std::lock_guard lock(mu_);
    auto& slot = origins_[std::move(key)];
    if (!slot) {
        slot = std::make_shared<Origin>();
        slot->host = std::move(host), slot->port = port, slot->https = https;
    }
    return slot;
}

core::Task<LoadResponse> LoadPool::send(LoadRequest request) {
    const auto start = Clock::now();
    LoadResponse out;
    auto u = http::parse_http_url(request.url);
    if (!u) co_return Dispatch::failed(std::move(out), start, u.error());
    const bool https = u->scheme == "https";
    const std::string host(http::strip_brackets(u->host));
    const auto port = u->port.value_or(https ? 443 : 80);
    auto origin = origin_for(host, port, https);
    auto target = http::build_request_uri(*u, false, std::nullopt);
    if (!target) co_return Dispatch::failed(std::move(out), start, target.error());
    auto rows = request.headers;
    const bool has_host = std::ranges::any_of(rows, [](const auto& r) { return http::iequals(r.name, "host"); });
    if (!has_host) {
        const bool default_port = port == (https ? 443 : 80);
        rows.insert(rows.begin(), http::Header{"Host", default_port ? u->host : fmt::format("{}:{}", u->host, port)});
    }
    auto head = http::build_request_head(request.method, *target, http::HttpVersion::http11, std::move(rows));
    if (!head) co_return Dispatch::failed(std::move(out), start, head.error());
    auto wire = build_pooled_request(head->method, head->target, head->version, head->headers, request.body);
    const std::uint64_t body_size = wire.body ? wire.body->size() : 0;

    bool retried = false;
    for (;;) {
        auto acquired = co_await Dispatch::acquire(this, origin);
        if (!acquired) co_return Dispatch::failed(std::move(out), start, acquired.error());
        if (acquired->fresh) {
            out.new_connection = true;
            out.connect_time = out.connect_time.value_or(std::chrono::nanoseconds(0)) + acquired->setup;
        }
        out.bytes_sent += request_head_size(wire.head) + body_size;
        auto connection = std::move(acquired->connection);
        // A connection closed between the pick and the send gives the request back unsent.
        const bool unsent = !connection->is_open();
        const auto sent_at = Clock::now();
        auto response = co_await connection->send(connection, wire.head, wire.body);
        if (!response) {
            const bool retryable = (unsent || closed_before_complete(response.error())) &&
                                   may_retry_on_fresh_connection(request.method, unsent);
            if (retryable && !acquired->fresh && !retried) {
                retried = true;
                continue;
            }
            co_return Dispatch::failed(std::move(out), start, pooled_send_error(response.error()));
        }
        out.status = response->head.status;
        auto read = co_await Dispatch::read(std::move(*response), request.capture, request.capture_limit, sent_at, &blocking_,
                                          &out);
        if (!read) co_return Dispatch::failed(std::move(out), start, read.error());
        if (options_.keep_alive && connection->is_open()) {
            std::lock_guard lock(origin->mu);
            origin->idle.push_back({std::move(connection), Clock::now()});
        }
        out.ok = true;
        out.total = since(start);
        co_return out;
    }
}

}  // namespace tavrel::engine::pool
