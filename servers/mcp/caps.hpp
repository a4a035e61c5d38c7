#pragma once
// The bounds of an MCP mock: sessions alive at once, the keep-alive period of its event streams,
// and the sizes of streams and messages. A session has no idle time-out: it stays until it is
// ended, left or closed, or until the cap makes room for a new one.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrel::servers::mcp {

struct McpCaps {
    std::size_t sessions = 1024;
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
};
// The chunks an event stream holds before its writers wait (or notifications are dropped).
inline constexpr std::size_t stream_chunks = 64;
// Message bodies are read whole up to this size.
inline constexpr std::uint64_t message_bytes = 4'194'304;

}  // namespace tavrel::servers::mcp
