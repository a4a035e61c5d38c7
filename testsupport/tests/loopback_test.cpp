#include "testsupport/loopback.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>

namespace tavrel::testsupport {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(WaitForUdpPort, SeesABoundSocketAndNotAFreePort) {
    asio::io_context io;
    asio::ip::udp::socket bound(io, {asio::ip::make_address("127.0.0.1"), 0});
    EXPECT_TRUE(wait_for_udp_port(bound.local_endpoint().port(), 1s));
    const auto port = bound.local_endpoint().port();
    bound.close();
    EXPECT_FALSE(wait_for_udp_port(port, 50ms));
}

}  // namespace
}  // namespace tavrel::testsupport
