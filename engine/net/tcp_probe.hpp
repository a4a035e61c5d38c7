#pragma once
// One TCP connection attempt under a time-out, for the port check and the TCP ping: the
// connection is closed as soon as it is made, nothing is sent on it.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "core/task.hpp"

namespace tavrel::engine::net {

struct TcpProbeOutcome {
    enum class Kind : std::uint8_t { connected, refused, timed_out, failed };
    Kind kind = Kind::failed;
    std::chrono::nanoseconds elapsed{};  // from the start of the attempt to its outcome
    std::error_code error;               // for `failed`: the system's error
};

// The system's text of a socket error, as the user sees it ("No route to host (os error 113)").
std::string system_error_text(const std::error_code& ec);

// `start + timeout`, held at the clock's end instead of overflowing it.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point start,
                                                          std::chrono::nanoseconds timeout);

// Never fails otherwise. Cancelling the awaiting task closes the socket at once.
core::Task<TcpProbeOutcome> probe_tcp(boost::asio::ip::address address, std::uint16_t port,
                                      std::chrono::nanoseconds timeout);

}  // namespace tavrel::engine::net
