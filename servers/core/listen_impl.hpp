#pragma once
// Internal to the servers' .cpp files: the acceptor inside a `BoundListener`.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "servers/core/listen.hpp"

namespace tavrel::servers {

struct BoundListener::Impl {
    explicit Impl(boost::asio::io_context& io) : acceptor(io) {}
    ~Impl();
    boost::asio::ip::tcp::acceptor acceptor;
    std::uint16_t noted_port = 0;
};

}  // namespace tavrel::servers
