#pragma once
// The load generator's dispatcher: one `LoadPool` per run keeps connections per origin (scheme,
// host and port). HTTP/1.1: each request takes the most recently idle connection, or opens a new
// one when none is left, and is sent again once on a fresh connection when a reused one turns out
// to have been closed by the server. HTTP/2: requests share a connection up to 100 at a time (or
// the server's stream limit), a new one is opened only when every one is full, and the requests
// waiting for that opening share its outcome, a failure included. An origin reached over TLS with
// the automatic version is decided by its first connection's ALPN.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/task.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/tls.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::engine::http::detail {
class Connection;
}

namespace tavrel::engine::pool {

// A kept-alive connection idle for longer than this is closed when it is met.
inline constexpr std::chrono::seconds max_idle{90};

struct LoadPoolOptions {
    http::TlsOptions tls_files;
    std::chrono::milliseconds connect_timeout{15000};
    bool keep_alive = true;
    // HTTP/3 is refused (`LoadPool::check_version`).
    workspace::HttpVersionPref http_version = workspace::HttpVersionPref::auto_;
    http::ProxyConfig proxy;
    // From the start of a request's dispatch to the end of its body; none: no limit.
    std::optional<std::chrono::milliseconds> request_timeout;
};

// Where a load target sends: lower-case host without brackets, the values of its "Host" headers
// (lower case, in order), the port (the scheme's default when the URL has none) and the scheme.
struct TargetOrigin {
    std::string host;
    std::vector<std::string> host_headers;
    std::uint16_t port = 0;
    bool https = false;
    bool operator==(const TargetOrigin&) const = default;
};

// None when the URL does not parse.
std::optional<TargetOrigin> target_origin(std::string_view url, const http::Headers& headers);

// The key of an origin in the pool's table: the host as the URL parser gives it (lower case, no
// brackets), the port (the scheme's default when the URL has none) and whether it is https.
struct OriginKey {
    std::string host;
    std::uint16_t port = 0;
    bool https = false;
    bool operator==(const OriginKey&) const = default;
    struct Hash {
        std::size_t operator()(const OriginKey& k) const noexcept;
    };
};

// A load target's request as the load generator hands it to the pool.
struct TargetRequest {
    std::string method;
    std::string url;
    http::Headers headers;
    http::SharedBytes body;  // none or empty: no body
    bool capture = false;
    std::size_t capture_limit = 0;
};

struct CapturedResponse {
    // Lower-case names; all values of one name together, names in the order they first came.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // at most the capture limit of received bytes, then decoded by Content-Encoding
};

struct LoadResponse {
    std::optional<http::EngineError> error;
    std::optional<std::string> server_timing;
    std::optional<CapturedResponse> captured;
    std::chrono::nanoseconds total{0};
    // The pool's reading of the steady clock at the response's end, which `total` counts up to
    // (unset when the request failed).
    std::chrono::steady_clock::time_point ended{};
    std::optional<std::chrono::nanoseconds> time_to_first_byte;
    std::optional<std::chrono::nanoseconds> connect_time;
    std::optional<std::chrono::nanoseconds> download_time;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    bool ok = false;
    std::uint16_t status = 0;
    bool new_connection = false;  // some attempt used a connection opened for it
};

// The head's size as counted in bytes received: the status line and every header line.
std::uint64_t response_head_size(std::string_view reason, const http::Headers& headers);

struct OriginPool;
struct PooledConnection;
// A target's request prepared for the pool: its origin, its HTTP/1.1 and HTTP/2 forms (or why
// the form cannot be built) and what is kept of its answer.
struct LoadRequest;
class LoadPool;

// Takes the request's origin from the pool's table (made on the first request to it), then builds
// the forms the pool's HTTP version needs; fails when the URL does not parse or no needed form
// could be built.
http::Result<std::shared_ptr<const LoadRequest>> prepare_load_request(LoadPool& pool, const TargetRequest& target);

class LoadPool {
public:
    ~LoadPool();
    LoadPool(const LoadPool&) = delete;
    LoadPool& operator=(const LoadPool&) = delete;

    // "HTTP/3 isn't supported for load tests yet" for HTTP/3, which no pool is made for.
    static http::Result<void> check_version(workspace::HttpVersionPref version);

    // Sends one request through the pool and reads its response to the end, under the request
    // time-out; its total time counts from now.
    core::Task<LoadResponse> send(TargetRequest target);
    // The same, its total time counted from `start` (when the load generator began the request).
    core::Task<LoadResponse> send_with_timeout(std::chrono::steady_clock::time_point start, TargetRequest target);
    // The same for a request sent many times unchanged: both of its wire forms are built on its
    // first send through this pool and reused by every later one (the pool keeps it alive).
    core::Task<LoadResponse> send_shared(std::chrono::steady_clock::time_point start,
                                         std::shared_ptr<const TargetRequest> target);
    // A request kept by the pool with its wire forms (or why it cannot be sent), built at the first
    // call for it; the same entry for every later call, alive as long as the pool. Sending it
    // through `send_shared` looks nothing up.
    struct Shared;
    const Shared& share(const std::shared_ptr<const TargetRequest>& target);
    core::Task<LoadResponse> send_shared(std::chrono::steady_clock::time_point start, const Shared& shared);

    // The origins a run was started for: filled before the run, then read by `allows`. A URL
    // that does not parse is skipped.
    void add_origin(std::string_view url, const http::Headers& headers);
    // True while no origin was added, else when this one was.
    bool allows(std::string_view url, const http::Headers& headers) const;
    // Appends the target's host to `hosts` unless it is there (first-seen order; port and
    // scheme do not make a host distinct).
    static void distinct_origins(std::vector<std::string>& hosts, std::string_view url, const http::Headers& headers);

    // Transport connections established so far.
    std::uint64_t opened_connections() const { return opened_.load(); }

private:
    // Made only by `pool_tls_connector`. Captured bodies are decoded on `blocking`, never on a
    // runtime thread.
    LoadPool(boost::asio::thread_pool& blocking, LoadPoolOptions options);
    friend http::Result<std::unique_ptr<LoadPool>> pool_tls_connector(boost::asio::thread_pool& blocking,
                                                                      LoadPoolOptions options);
    friend http::Result<std::shared_ptr<const LoadRequest>> prepare_load_request(LoadPool& pool,
                                                                                 const TargetRequest& target);

    // The origin of `key` in the table, made on the first request to it.
    std::shared_ptr<OriginPool> origin_for(OriginKey key);
    // The request's dispatch under the pool's request time-out, if any; `owned` keeps the forms of
    // an unshared request alive.
    core::Task<LoadResponse> send_with_timeout(std::chrono::steady_clock::time_point start,
                                               std::shared_ptr<const LoadRequest> owned, const LoadRequest* request);
    core::Task<LoadResponse> send_within(std::chrono::steady_clock::time_point start,
                                         std::shared_ptr<const LoadRequest> owned, const LoadRequest* request);
    static core::Task<LoadResponse> failed(std::chrono::steady_clock::time_point start, http::EngineError error);
    // Sends the request through the pool and reads its response to the end, keeping at most the
    // capture limit; one more attempt on another connection when a reused one failed in a way that
    // allows it. Its total counts from `start`; the results go to `*into` when given (a dispatch
    // under a time-out keeps what an abandoned request had measured), else to the frame's own.
    // `owned` keeps an unshared request's forms alive.
    static core::Task<LoadResponse> dispatch(LoadPool* pool, std::shared_ptr<const LoadRequest> owned,
                                             const LoadRequest* request, std::chrono::steady_clock::time_point start,
                                             LoadResponse* into);
    // The same for an origin over plain HTTP/1.1, on the pool's own connections, which the request
    // drives itself.
    static core::Task<LoadResponse> dispatch_plain(LoadPool* pool, std::shared_ptr<const LoadRequest> owned,
                                                   const LoadRequest* request,
                                                   std::chrono::steady_clock::time_point start, LoadResponse* into);
    // The connection one attempt of a request is sent on: a kept-alive one of its origin, or one
    // opened for it (under the origin's connect lock while the protocol is HTTP/2 or undecided).
    static core::Task<http::Result<PooledConnection>> acquire(LoadPool* pool, std::shared_ptr<OriginPool> origin);

    // The pool's own: no other pool or send shares the configurations built for its connections.
    http::TlsConfigCache tls_cache_;
    boost::asio::thread_pool& blocking_;
    LoadPoolOptions options_;
    std::atomic<std::uint64_t> opened_{0};
    std::mutex mu_;
    std::unordered_map<OriginKey, std::shared_ptr<OriginPool>, OriginKey::Hash> origins_;
    mutable std::mutex allowed_mu_;
    std::vector<TargetOrigin> allowed_;
    std::mutex shared_mu_;
    std::unordered_map<const TargetRequest*, std::unique_ptr<const Shared>> shared_;

    friend struct Dispatch;
    friend struct OriginPool;
};

// The pool of one loop of a load run: refused for HTTP/3, as `LoadPool::check_version` says; with
// a CA file, a client certificate or a client key set, the TLS configuration its connections take
// is built first (kept in the pool's own, fresh cache), so that a missing or bad file is reported
// before any request is sent.
http::Result<std::unique_ptr<LoadPool>> pool_tls_connector(boost::asio::thread_pool& blocking, LoadPoolOptions options);

}  // namespace tavrel::engine::pool
