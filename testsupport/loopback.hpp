#pragma once
// Loopback ports for the real peers that tests and benchmarks start on 127.0.0.1.
#include <chrono>
#include <cstdint>

namespace tavrel::testsupport {

// A port nothing listens on right now, and that no other test program running beside this one
// was handed (see loopback.cpp).
std::uint16_t free_port();

// Waits until something accepts TCP connections on 127.0.0.1 at `port`; false after `limit`.
// Thirty seconds by default: a node or python peer can take that long to start on a loaded machine.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Waits until a UDP socket is bound to 127.0.0.1 (or every address) at `port`, as the kernel lists
// it: UDP has no connection to try. False after `limit`.
bool wait_for_udp_port(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tavrel::testsupport
