#include "testsupport/loopback.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <thread>

namespace tavrel::testsupport {

namespace asio = boost::asio;

std::uint16_t free_port() {
    // Free over TCP and over UDP alike: peers that serve QUIC or datagrams take the UDP port of
    // the same number, and a test running beside this one may have taken that one alone.
    asio::io_context io;
    for (;;) {
        asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
        const auto port = a.local_endpoint().port();
        asio::ip::udp::socket u(io);
        boost::system::error_code ec;
        u.open(asio::ip::udp::v4(), ec);
        if (!ec) u.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) return port;
    }
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tavrel::testsupport
