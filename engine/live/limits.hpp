#pragma once
// Caps and time limits of the live connections.
#include <chrono>
#include <cstddef>

namespace tavrel::engine::live {

inline constexpr std::size_t tcp_read_buffer_bytes = 65536;
inline constexpr std::size_t tcp_write_chunk_bytes = 65536;
// A peer that takes nothing for this long ends the connection.
inline constexpr std::chrono::seconds write_stall_limit{60};
// How long queued writes may still go out after the owner closed a TCP connection.
inline constexpr std::chrono::seconds tcp_close_grace{5};
// The time limit of one TCP connection (tests shorten it). A write waits for as long as the peer
// does not read.
struct TcpLimits {
    std::chrono::milliseconds close_grace = tcp_close_grace;
};

inline constexpr std::size_t udp_max_datagram_bytes = 65507;
inline constexpr std::size_t udp_receive_buffer_bytes = 65536;

}  // namespace tavrel::engine::live
