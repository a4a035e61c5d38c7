#pragma once
// The pieces of the load generator's connection pool that decide something on their own: which
// kept-alive connection of an origin takes the next request, the request sent over it, the first
// body buffer's size, the wording of a failed exchange and the Server-Timing text. The
// dispatcher, the origin table and connection set-up belong to the load generator.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"

namespace tavrel::engine::http::detail {
class Connection;
}

namespace tavrel::engine::pool {

// At most this many requests in flight on one connection; one at that count is never chosen.
inline constexpr std::size_t max_in_flight = 100;
// The first body buffer never reserves more than this.
inline constexpr std::size_t max_first_body_buffer = 65536;

// One HTTP/2 connection of an origin, shared by the requests in flight on it.
struct Http2Connection {
    std::shared_ptr<http::detail::Connection> connection;  // the HTTP/2 connection
    std::atomic<std::size_t> in_flight{0};                 // requests sent or being sent on it
    std::atomic<bool> dead{false};                         // set by the dispatcher after a fatal failure; never cleared

    // Closed by its task, or never opened.
    bool closed() const;
};

// The protocol an origin's connections speak, learnt at the first connect and read without the
// origin's lock.
enum class OriginProtocol : std::uint8_t { unknown, http1, http2 };

// The kept-alive HTTP/2 connections of one origin (scheme, host and port), behind one lock.
class OriginConnections {
public:
    void add(std::shared_ptr<Http2Connection> c);
    std::size_t size() const;

    std::atomic<OriginProtocol> protocol{OriginProtocol::unknown};

private:
    friend std::shared_ptr<Http2Connection> pick_http2(OriginConnections& origin);
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Http2Connection>> list_;
};

// Drops the origin's closed and dead connections, then takes the one with the fewest requests in
// flight below its limit (the earlier one on a tie) and counts one more request on it; the caller
// gives that unit back when its exchange ends. None: open a new connection.
std::shared_ptr<Http2Connection> pick_http2(OriginConnections& origin);

struct WireRequest {
    http::RequestHead head;
    http::SharedBytes body;  // none when the prepared body is empty
};

// Exactly the given method, target, version and header rows; the body shared, not copied.
WireRequest build_wire_request(std::string method, std::string target, http::HttpVersion version,
                               const http::Headers& headers, const http::SharedBytes& body);

// The capacity to reserve for a body: min(Content-Length, limit, 65536), 0 when the header is
// absent or malformed.
std::size_t capture_capacity(const http::Headers& headers, std::uint64_t limit);

// The connection's error as the user reads it (a server closing a kept-alive connection before
// answering reads "Server closed the connection without sending a response").
http::EngineError map_send_error(http::EngineError error);

// Every well-formed Server-Timing value in arrival order, joined with ", "; none when none.
std::optional<std::string> server_timing_value(const http::Headers& headers);

}  // namespace tavrel::engine::pool
