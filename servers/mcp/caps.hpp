#pragma once
// The bounds of an MCP mock: sessions alive at once, how long an unused session lives, the
// keep-alive period of its event streams, and the sizes of streams and messages.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tavrel::servers::mcp {

struct McpCaps {
    std::size_t sessions = 1024;
    std::chrono::milliseconds idle = std::chrono::minutes(30);
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
};
// The chunks an event stream holds before its writers wait (or notifications are dropped).
inline constexpr std::size_t stream_chunks = 64;
// Message bodies are read whole up to this size.
inline constexpr std::uint64_t message_bytes = 4'194'304;

}  // namespace tavrel::servers::mcp
