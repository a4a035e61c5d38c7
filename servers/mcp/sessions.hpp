#pragma once
// The sessions of an MCP mock: one per client that initialized over Streamable HTTP or opened the
// older HTTP+SSE stream. A session holds the event streams that carry its notifications, counts
// as a connection in the log, and is bounded: at most `McpCaps::sessions` live at once (a new one
// beyond that closes the least recently active). There is no idle time-out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/body_queue.hpp"
#include "servers/mcp/caps.hpp"

namespace tavrel::servers::mcp {

inline constexpr std::string_view reason_client_ended = "the client ended the session";
inline constexpr std::string_view reason_client_left = "the client left";
inline constexpr std::string_view reason_by_you = "closed by you";
inline constexpr std::string_view reason_too_many = "too many sessions, closed the least active one";

using Stream = std::shared_ptr<http::BodyQueue>;

struct McpServerSession {
    using Clock = std::chrono::steady_clock;
    McpServerSession(std::string session_id, std::string peer_address, std::uint64_t number, Stream legacy_stream)
        : id(std::move(session_id)), peer(std::move(peer_address)), conn(number), legacy(std::move(legacy_stream)) {}

    const std::string id;
    const std::string peer;
    const std::uint64_t conn;
    const Stream legacy;  // the HTTP+SSE stream; none for Streamable HTTP
    StopToken closed;     // fired when the session is closed

    // Drops the streams whose reader has gone, then adds `stream`.
    void add_stream(Stream stream);
    // The session's GET streams whose reader is still there, then the legacy stream.
    std::vector<Stream> streams();
    void touch() { last_active_.store(Clock::now().time_since_epoch().count()); }
    Clock::time_point last_active() const { return Clock::time_point(Clock::duration(last_active_.load())); }

private:
    std::mutex mutex_;
    std::vector<Stream> open_;
    std::atomic<Clock::rep> last_active_{Clock::now().time_since_epoch().count()};
};
using Session = std::shared_ptr<McpServerSession>;

class McpSessionTable {
public:
    McpSessionTable(ServerEvents events, McpCaps caps) : events_(std::move(events)), caps_(caps) {}

    // Adds the session, then logs its open (so a close by its connection id reaches it as soon as
    // it is seen); when the table was full the least recently active session is closed.
    void insert(Session session);
    // The live session with that id (its activity noted), or none.
    Session find(std::string_view id);
    // Removes the session, fires its close signal and logs its close. False for an unknown id.
    bool close(std::string_view id, std::string_view reason);
    // The user closes the session of that connection number; an unknown number changes nothing.
    void close_connection(std::uint64_t conn);
    std::vector<Session> all();
    std::size_t size();
    const McpCaps& caps() const { return caps_; }

private:
    ServerEvents events_;
    const McpCaps caps_;
    std::mutex mutex_;
    std::unordered_map<std::string, Session> entries_;
};

// 24 characters of A-Z, a-z and 0-9 from the system's secure random source; none when it fails.
std::optional<std::string> new_mcp_session_id();

// The same, drawn from `random_bytes`, which fills its span and returns false when it cannot.
std::optional<std::string> new_mcp_session_id(const std::function<bool(std::span<unsigned char>)>& random_bytes);

}  // namespace tavrel::servers::mcp
