#pragma once
// Internal to the connection layer: the WebSocket handshake and hand-over of an HTTP/1.1
// connection whose request was answered with 101 (upgrade.hpp). Compiled once, in websocket.cpp.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <memory>
#include <string>

#include "core/task.hpp"
#include "servers/http/message.hpp"
#include "servers/http/wire.hpp"

namespace tavrel::servers::http {

// What the handshake needs of the request that asked for the upgrade.
struct UpgradeRequestHead {
    std::string method;
    std::string target;
    Headers headers;
};

// Completes the handshake on the wire (bytes already received stay in order for the WebSocket)
// and runs `answer.upgrade` with the open WebSocket. Returns when the handler has returned, or
// at once when the handshake failed; the caller then closes the connection.
template <class Stream>
core::Task<void> hand_over_websocket(std::shared_ptr<Wire<Stream>> wire, UpgradeRequestHead head,
                                     ServerResponse answer);

extern template core::Task<void> hand_over_websocket<boost::asio::ip::tcp::socket>(
    std::shared_ptr<Wire<boost::asio::ip::tcp::socket>>, UpgradeRequestHead, ServerResponse);
extern template core::Task<void> hand_over_websocket<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>(
    std::shared_ptr<Wire<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>>, UpgradeRequestHead, ServerResponse);

}  // namespace tavrel::servers::http
