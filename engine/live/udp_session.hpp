#pragma once
// The UDP session's use of the kernel's ICMP errors: an unconnected socket is asked for them, and
// once one is reported the entries left on its error queue (each stands for the same refusal) are
// read away, at most 64 at a time, so the next receive does not report them again.
#include <boost/asio/ip/udp.hpp>

namespace tavrel::engine::live {

// Reports ICMP errors on the unconnected socket (Linux); elsewhere nothing changes.
void ask_for_port_errors(boost::asio::ip::udp::socket& socket, bool v6);

// Empties the socket's error queue, whose entries the error already reported stands for.
void drain_error_queue(boost::asio::ip::udp::socket& socket);

}  // namespace tavrel::engine::live
