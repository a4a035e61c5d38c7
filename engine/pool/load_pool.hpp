#pragma once
// The load generator's dispatcher: one `LoadPool` per run keeps kept-alive HTTP/1.1 connections
// per origin (scheme, host and port), hands each request the most recently idle one, opens a new
// one when none is left, and sends a request again once on a fresh connection when a reused one
// turns out to have been closed by the server.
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
};

struct LoadRequest {
    std::string method;
    std::string url;
    http::Headers headers;
    http::SharedBytes body;  // none or empty: no body
    bool capture = false;
    std::size_t capture_limit = 0;
};

struct CapturedResponse {
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, arrival order
    std::string body;  // at most the capture limit of received bytes, then decoded by Content-Encoding
};

struct LoadResponse {
    std::optional<http::EngineError> error;
    std::optional<std::string> server_timing;
    std::optional<CapturedResponse> captured;
    std::chrono::nanoseconds total{0};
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

class LoadPool {
public:
    // Captured bodies are decoded on `blocking`, never on a runtime thread.
    LoadPool(http::TlsConfigCache& tls_cache, boost::asio::thread_pool& blocking, LoadPoolOptions options);
    ~LoadPool();
    LoadPool(const LoadPool&) = delete;
    LoadPool& operator=(const LoadPool&) = delete;

    // Sends one request through the pool and reads its response to the end.
    core::Task<LoadResponse> send(LoadRequest request);

    // Transport connections established so far.
    std::uint64_t opened_connections() const { return opened_.load(); }

    struct Origin;

private:
    std::shared_ptr<Origin> origin_for(std::string host, std::uint16_t port, bool https);

    http::TlsConfigCache& tls_cache_;
    boost::asio::thread_pool& blocking_;
    LoadPoolOptions options_;
    std::atomic<std::uint64_t> opened_{0};
    std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<Origin>> origins_;

    friend struct Dispatch;
};

}  // namespace tavrel::engine::pool
