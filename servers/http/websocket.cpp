#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <tuple>

#include "core/text/case.hpp"
#include "servers/http/websocket_impl.hpp"

namespace tavrel::servers::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

// Reads what the connection's pump has received (so bytes that came with the upgrade request
// are not lost) and writes straight to the stream: Beast's WebSocket runs on top of it.
template <class Stream>
class WireStream {
public:
    using executor_type = typename Stream::executor_type;

    explicit WireStream(std::shared_ptr<Wire<Stream>> wire)
        : wire_(std::move(wire)), reading_ended_(std::make_shared<bool>(false)) {}
    executor_type get_executor() { return wire_->stream.get_executor(); }
    Wire<Stream>& wire() { return *wire_; }
    // From now on reads see the end of input, even with bytes received: a closing handshake then
    // ends after sending its close message instead of waiting for the client's answer.
    void end_reading() {
        *reading_ended_ = true;
        wire_->notify();
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [](auto handler, std::shared_ptr<Wire<Stream>> wire, std::shared_ptr<const bool> ended, Buffers b) {
                auto ex = wire->stream.get_executor();
                asio::co_spawn(
                    ex, read_some(std::move(wire), std::move(ended), b),
                    [h = std::move(handler)](std::exception_ptr, std::tuple<error_code, std::size_t> r) mutable {
                        std::move(h)(std::get<0>(r), std::get<1>(r));
                    });
            },
            token, wire_, std::shared_ptr<const bool>(reading_ended_), buffers);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return wire_->stream.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    template <class Buffers>
    static core::Task<std::tuple<error_code, std::size_t>> read_some(std::shared_ptr<Wire<Stream>> wire,
                                                                     std::shared_ptr<const bool> ended, Buffers b) {
        if (asio::buffer_size(b) == 0) co_return std::tuple<error_code, std::size_t>{};
        for (;;) {
            if (*ended) co_return std::tuple<error_code, std::size_t>{asio::error::eof, 0};
            if (!wire->in.empty()) {
                const auto n = asio::buffer_copy(b, asio::buffer(wire->in));
                wire->consume(n);
                co_return std::tuple<error_code, std::size_t>{error_code{}, n};
            }
            if (wire->eof || wire->closed) co_return std::tuple<error_code, std::size_t>{asio::error::eof, 0};
            co_await wire->wait_input(std::nullopt);
        }
    }

    std::shared_ptr<Wire<Stream>> wire_;
    std::shared_ptr<bool> reading_ended_;
};

// Beast ends a WebSocket by these (found by argument-dependent lookup): the connection layer
// closes the socket.
template <class Stream>
void teardown(beast::role_type, WireStream<Stream>& s, error_code& ec) {
    s.wire().close();
    ec = {};
}
template <class Stream, class Handler>
void async_teardown(beast::role_type, WireStream<Stream>& s, Handler&& handler) {
    s.wire().close();
    asio::post(s.get_executor(), [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code{}); });
}
template <class Stream>
void beast_close_socket(WireStream<Stream>& s) {
    s.wire().close();
}

template <class Stream>
class BeastWebSocket final : public WebSocketConnection {
public:
    explicit BeastWebSocket(std::shared_ptr<Wire<Stream>> wire) : wire_(wire), ws_(WireStream<Stream>(wire)) {}

    websocket::stream<WireStream<Stream>>& ws() { return ws_; }

    core::Task<WebSocketMessage> read() override {
        WebSocketMessage out;
        buffer_.clear();
        auto [ec, n] = co_await ws_.async_read(buffer_, use_tuple);
        if (ec) {
            if (ec == websocket::error::closed || ec == asio::error::eof) {
                out.kind = WebSocketMessage::Kind::closed;
            } else {
                out.kind = WebSocketMessage::Kind::failed;
                out.too_large = ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow;
                out.data = ec.message();
            }
            co_return out;
        }
        out.kind = ws_.got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
        out.data = beast::buffers_to_string(buffer_.data());
        buffer_.clear();
        co_return out;
    }

    core::Task<std::expected<void, std::string>> write(bool binary, std::string data) override {
        ws_.binary(binary);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(data), use_tuple);
        if (ec) co_return std::unexpected(ec.message());
        co_return std::expected<void, std::string>{};
    }

    core::Task<void> close(std::uint16_t code, std::string reason) override {
        auto [ec] = co_await ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                                             use_tuple);
        wire_->close();
    }

    core::Task<void> close_now(std::uint16_t code, std::string reason) override {
        ws_.next_layer().end_reading();
        auto [ec] = co_await ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                                             use_tuple);
        wire_->close();
    }

    void drop() override { wire_->close(); }

private:
    std::shared_ptr<Wire<Stream>> wire_;
    websocket::stream<WireStream<Stream>> ws_;
    beast::flat_buffer buffer_;
};

bool handshake_header(std::string_view name) {
    return name == "upgrade" || name == "connection" || name == "sec-websocket-accept" || name == "content-length";
}

}  // namespace

template <class Stream>
core::Task<void> hand_over_websocket(std::shared_ptr<Wire<Stream>> wire, UpgradeRequestHead head,
                                     ServerResponse answer) {
    namespace bhttp = beast::http;
    bhttp::request<bhttp::empty_body> request;
    request.method_string(head.method);
    request.target(head.target);
    request.version(11);
    for (const auto& h : head.headers) request.insert(h.name, h.value);
    const bool lenient = answer.websocket.any_connection_and_version;
    if (lenient) {
        request.set(bhttp::field::connection, "Upgrade");
        request.set(bhttp::field::sec_websocket_version, "13");
        if (request.count(bhttp::field::host) == 0) request.set(bhttp::field::host, "");
    }
    auto socket = std::make_unique<BeastWebSocket<Stream>>(wire);
    auto& ws = socket->ws();
    ws.read_message_max(answer.websocket.message_limit);
    ws.write_buffer_bytes(answer.websocket.write_buffer);
    ws.auto_fragment(false);
    Headers extra;
    for (const auto& h : answer.headers)
        if (!handshake_header(h.name)) extra.push_back(h);
    ws.set_option(websocket::stream_base::decorator([extra, lenient](websocket::response_type& res) {
        for (const auto& h : extra) res.insert(h.name, h.value);
        if (lenient) res.set(bhttp::field::connection, "Upgrade");
    }));
    auto [ec] = co_await ws.async_accept(request, use_tuple);
    if (ec) co_return;
    auto handler = std::move(answer.upgrade);
    co_await handler(std::move(socket));
}

template core::Task<void> hand_over_websocket<asio::ip::tcp::socket>(std::shared_ptr<Wire<asio::ip::tcp::socket>>,
                                                                     UpgradeRequestHead, ServerResponse);
template core::Task<void> hand_over_websocket<asio::ssl::stream<asio::ip::tcp::socket>>(
    std::shared_ptr<Wire<asio::ssl::stream<asio::ip::tcp::socket>>>, UpgradeRequestHead, ServerResponse);

}  // namespace tavrel::servers::http
