#pragma once
// Loopback helpers shared by the benchmarks that start a real server on 127.0.0.1.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <thread>

namespace tavrel::bench {

// A port nothing listens on right now.
inline std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// Waits up to ten seconds until something accepts TCP connections on the port.
inline bool wait_for_port(std::uint16_t port) {
    for (int i = 0; i < 500; ++i) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tavrel::bench
