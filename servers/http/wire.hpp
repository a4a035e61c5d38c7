#pragma once
// Internal to the connection layer: the bytes of one connection on its strand. A pump task reads
// continuously into `in` (up to the read buffer's size) so that a client that leaves is noticed
// at once, even while its request is being answered; the protocol code consumes `in` and waits
// for more with `wait_input`. Everything here runs on the connection's strand.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/task.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers::http {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

template <class Stream>
struct Wire {
    explicit Wire(Stream s)
        : stream(std::move(s)), bell(stream.get_executor(), std::chrono::steady_clock::time_point::max()) {}

    Stream stream;
    std::string in;
    bool eof = false;  // the client closed its side, or reading failed
    bool closed = false;
    boost::asio::steady_timer bell;  // never expires: cancelling it wakes every waiter
    std::function<void()> on_eof;    // set while a request is being answered

    void notify() { bell.cancel(); }
    void consume(std::size_t n) {
        if (n == 0) return;
        in.erase(0, n);
        notify();
    }
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ec;
        lowest().close(ec);
        notify();
    }
    boost::asio::ip::tcp::socket& lowest() {
        if constexpr (std::is_same_v<Stream, boost::asio::ip::tcp::socket>) return stream;
        else return stream.next_layer();
    }
    // True when woken by input (or the end of it); false when `deadline` passed first.
    core::Task<bool> wait_input(std::optional<std::chrono::steady_clock::time_point> deadline) {
        using namespace boost::asio::experimental::awaitable_operators;
        if (!deadline) {
            co_await bell.async_wait(use_tuple);
            co_return true;
        }
        if (std::chrono::steady_clock::now() >= *deadline) co_return false;
        boost::asio::steady_timer limit(stream.get_executor(), *deadline);
        auto r = co_await (bell.async_wait(use_tuple) || limit.async_wait(use_tuple));
        co_return r.index() == 0;
    }
};

// Reads until the connection ends or is closed.
template <class Stream>
core::Task<void> pump(std::shared_ptr<Wire<Stream>> wire) {
    std::array<char, 16384> buf;
    for (;;) {
        while (!wire->closed && wire->in.size() >= limits::http1_read_buffer) co_await wire->bell.async_wait(use_tuple);
        if (wire->closed) break;
        auto [ec, n] = co_await wire->stream.async_read_some(boost::asio::buffer(buf), use_tuple);
        if (ec) break;
        wire->in.append(buf.data(), n);
        wire->notify();
    }
    wire->eof = true;
    wire->notify();
    if (wire->on_eof) wire->on_eof();
}

}  // namespace tavrel::servers::http
