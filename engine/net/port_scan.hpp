#pragma once
// Probes a list of TCP ports of one address with a bounded number of connection attempts in
// flight, reporting each outcome as its attempt ends.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/task.hpp"
#include "engine/net/tcp_probe.hpp"

namespace tavrel::engine::net {

struct PortProbe {
    std::uint16_t port = 0;
    TcpProbeOutcome outcome;
};

// Ports start in list order; `on_result` runs on the caller's executor for each outcome in the
// order the attempts end. Await it on a strand. Cancelling the awaiting task (the || operator
// does so to the losing side) drops the attempts in flight and closes their sockets.
core::Task<void> scan_ports(boost::asio::ip::address address, std::vector<std::uint16_t> ports, std::size_t concurrency,
                            std::chrono::nanoseconds timeout, std::function<void(const PortProbe&)> on_result);

}  // namespace tavrel::engine::net
