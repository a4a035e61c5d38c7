#pragma once
// Internal to the servers' .cpp files: the acceptor inside a `BoundListener`.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "servers/core/listen.hpp"

namespace tavrel::servers {

struct BoundListener::Impl {
    explicit Impl(boost::asio::io_context& io) : acceptor(io) {}
    boost::asio::ip::tcp::acceptor acceptor;
};

}  // namespace tavrel::servers
