// The raw TCP mock's connections: TLS when the server has it, a greeting, then one loop that cuts
// what the client sends into messages by the framing, answers by the server's mode and writes the
// user's messages, each framed the same way.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>

#include "engine/http/framing.hpp"
#include "engine/live/socket_payload.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/tls_impl.hpp"
#include "servers/http/wire.hpp"
#include "servers/socket/rules.hpp"
#include "servers/socket/serve.hpp"

namespace tavrel::servers::socket {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t tcp_read_buffer = 65'536;
constexpr std::chrono::seconds tls_close_wait{2};

struct Chunk {
    std::string bytes;
    std::optional<std::string> end;  // "Read failed: ..."; empty text: the end of the stream
};

template <class Stream>
struct TcpConnection {
    TcpConnection(Stream s, std::shared_ptr<core::runtime::Doorbell> bell)
        : stream(std::move(s)), wake(std::move(bell)) {}
    Stream stream;
    std::shared_ptr<core::runtime::Doorbell> wake;
    core::runtime::Doorbell taken;
    std::optional<Chunk> chunk;
    bool finished = false;

    tcp::socket& lowest() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) return stream;
        else return stream.next_layer();
    }
    void drop() {
        boost::system::error_code ignored;
        lowest().close(ignored);
    }
};

template <class Stream>
core::Task<void> read_chunks(std::shared_ptr<TcpConnection<Stream>> c) {
    std::array<char, tcp_read_buffer> buffer;
    for (;;) {
        auto [ec, n] = co_await c->stream.async_read_some(asio::buffer(buffer), use_tuple);
        Chunk chunk;
        if (ec == asio::error::eof || (!ec && n == 0) || ec == asio::ssl::error::stream_truncated)
            chunk.end = std::string();
        else if (ec) chunk.end = "Read failed: " + ec.message();
        else chunk.bytes.assign(buffer.data(), n);
        const bool last = chunk.end.has_value();
        c->chunk = std::move(chunk);
        c->wake->ring();
        if (last) co_return;
        while (c->chunk && !c->finished) co_await c->taken.wait();
        if (c->finished) co_return;
    }
}

template <class Stream>
class TcpLoop {
public:
    TcpLoop(std::shared_ptr<TcpConnection<Stream>> c, Arrival a, std::shared_ptr<SocketServer> s,
            Registration<QueuedMessage>& registration)
        : c_(std::move(c)), a_(std::move(a)), s_(std::move(s)), registration_(registration) {}

    core::Task<std::string> run() {
        auto reason = co_await loop();
        registration_.leave();
        c_->finished = true;
        c_->taken.ring();
        c_->drop();
        co_return reason;
    }

private:
    const workspace::SocketServerConfig& config() const { return def_->server.socket; }
    bool hex() const { return config().encoding == workspace::PayloadEncoding::hex; }

    void take_definition() {
        seen_ = s_->definition->version();
        def_ = s_->definition->current();
        rules_ = build_reply_rules(config().rules, hex());
    }

    core::Task<std::optional<ConnectionEnd>> send(std::string payload, bool is_text) {
        using workspace::Framing;
        using workspace::LineEnding;
        const auto ending = framing_ == Framing::line && ending_ == LineEnding::none ? LineEnding::lf : ending_;
        auto framed = engine::http::Framer::encode(framing_, length_bytes_, ending, payload,
                                                   framing_ == Framing::line || is_text);
        if (!framed) {
            s_->events.error(a_.conn, a_.peer, framed.error());
            co_return std::nullopt;
        }
        auto r = co_await (asio::async_write(c_->stream, asio::buffer(*framed), use_tuple) ||
                           registration_.handle().close_requested());
        if (r.index() == 1) co_return ConnectionEnd{registration_.close_reason()};
        if (auto [ec, n] = std::get<0>(r); ec) co_return ConnectionEnd{"Write failed: " + ec.message()};
        s_->events.data(a_.conn, a_.peer, TrafficDirection::out,
                        SocketFraming::encode(framing_, ending_, payload, is_text), "");
        co_return std::nullopt;
    }

    // Ends our sending side (on TLS with its close notice) before the connection goes; nothing
    // the user sends from here on is written, so the connection leaves the table first.
    core::Task<std::string> shut_down(std::string reason) {
        registration_.leave();
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            boost::system::error_code ignored;
            c_->stream.shutdown(tcp::socket::shutdown_send, ignored);
        } else {
            asio::steady_timer limit(co_await asio::this_coro::executor, tls_close_wait);
            co_await (c_->stream.async_shutdown(use_tuple) || limit.async_wait(use_tuple));
        }
        co_return reason;
    }

    core::Task<std::optional<ConnectionEnd>> answer(std::string message) {
        s_->events.data(a_.conn, a_.peer, TrafficDirection::in, message, "");
        switch (config().mode) {
            case workspace::ReplyMode::manual:
            case workspace::ReplyMode::discard: co_return std::nullopt;
            case workspace::ReplyMode::echo: co_return co_await send(std::move(message), false);
            case workspace::ReplyMode::rules: break;
        }
        auto reply = find_reply_rule(rules_, message, def_->variables);
        if (!reply) co_return std::nullopt;
        if (reply->delay_ms > 0) {
            if (!co_await sleep_unless_closed(limits::clamped_ms(reply->delay_ms), registration_.handle()))
                co_return ConnectionEnd{registration_.close_reason()};
        }
        co_return co_await send(std::move(reply->payload), reply->is_text);
    }

    core::Task<std::string> loop() {
        take_definition();
        framing_ = config().framing;
        ending_ = config().line_ending;
        length_bytes_ = config().length_bytes;
        engine::http::Framer framer(framing_, length_bytes_);
        if (!config().greeting.empty()) {
            auto greeting = render_rule_reply(config().greeting, hex(), "", def_->variables, 0);
            if (auto end = co_await send(std::move(greeting.payload), greeting.is_text)) co_return end->reason;
        }
        for (;;) {
            bool handled = false;
            for (std::size_t look = 0, first = first_look(2); look < 2; ++look) {
                const auto source = (first + look) % 2;
                switch (source) {
                    case 0: {  // the client
                        if (!c_->chunk) break;
                        handled = true;
                        auto chunk = std::move(*c_->chunk);
                        c_->chunk.reset();
                        if (chunk.end) {
                            if (chunk.end->empty()) {
                                const auto rest = framer.take_pending();
                                if (!rest.empty())
                                    s_->events.data(a_.conn, a_.peer, TrafficDirection::in, rest, "unfinished message");
                            }
                            co_return *chunk.end;
                        }
                        c_->taken.ring();
                        // A read that ends in a frame over the limit ends the connection
                        // alone: the frames before it in the same read are not answered.
                        auto pushed = framer.push(chunk.bytes);
                        if (pushed.error) co_return pushed.error->message;
                        if (s_->definition->version() != seen_) take_definition();
                        for (auto& m : pushed.messages)
                            if (auto end = co_await answer(std::move(m))) co_return end->reason;
                        break;
                    }
                    default: {  // the user's sends and close, and the server's stop
                        if (!registration_.outgoing_ready()) break;
                        handled = true;
                        auto next = co_await registration_.next_outgoing();
                        auto* m = std::get_if<QueuedMessage>(&next);
                        if (!m) co_return co_await shut_down(registration_.close_reason());
                        if (auto end = co_await send(std::move(m->payload), m->is_text)) co_return end->reason;
                        break;
                    }
                }
                if (handled) break;
            }
            if (!handled) co_await wait_bell(*c_->wake, std::nullopt);
        }
    }

    std::shared_ptr<TcpConnection<Stream>> c_;
    Arrival a_;
    std::shared_ptr<SocketServer> s_;
    Registration<QueuedMessage>& registration_;
    DefinitionShare def_;
    std::uint64_t seen_ = 0;
    CompiledRules rules_;
    workspace::Framing framing_ = workspace::Framing::raw;
    workspace::LineEnding ending_ = workspace::LineEnding::none;
    std::uint8_t length_bytes_ = 2;
};

template <class Stream>
core::Task<std::string> run_tcp_connection(Stream stream, Arrival a, std::shared_ptr<SocketServer> s,
                                           std::shared_ptr<core::runtime::Doorbell> wake,
                                           Registration<QueuedMessage>& registration) {
    auto c = std::make_shared<TcpConnection<Stream>>(std::move(stream), std::move(wake));
    asio::co_spawn(co_await asio::this_coro::executor, read_chunks(c), asio::detached);
    TcpLoop<Stream> loop(c, a, s, registration);
    co_return co_await loop.run();
}

// What the user sends during the handshake waits in the connection's queue; a close ends it.
core::Task<std::string> tls_then_run(tcp::socket socket, Arrival a, std::shared_ptr<SocketServer> s,
                                     std::shared_ptr<core::runtime::Doorbell> wake,
                                     Registration<QueuedMessage>& registration) {
    using Tls = asio::ssl::stream<tcp::socket>;
    Tls tls(std::move(socket), s->tls->context);
    asio::steady_timer limit(co_await asio::this_coro::executor, limits::tls_handshake_wait);
    auto r = co_await (tls.async_handshake(asio::ssl::stream_base::server, use_tuple) || limit.async_wait(use_tuple) ||
                       registration.handle().close_requested());
    if (r.index() == 1) co_return "TLS handshake timed out";
    if (r.index() == 2) co_return registration.close_reason();
    if (auto [ec] = std::get<0>(r); ec) co_return "TLS handshake failed: " + ec.message();
    co_return co_await run_tcp_connection(std::move(tls), a, s, std::move(wake), registration);
}

}  // namespace

core::Task<void> serve_tcp_connection(tcp::socket socket, Arrival a, std::shared_ptr<SocketServer> s) {
    auto permit = a.permit;
    // In the table before it is logged as open, out of it before it is logged as closed.
    auto wake = std::make_shared<core::runtime::Doorbell>();
    Registration registration(*s->table, a.conn, wake, a.stop);
    s->events.connection_opened(a.conn, a.peer);
    std::string reason;
    if (s->tls) reason = co_await tls_then_run(std::move(socket), a, s, wake, registration);
    else reason = co_await run_tcp_connection(std::move(socket), a, s, wake, registration);
    registration.leave();
    s->events.connection_closed(a.conn, a.peer, reason);
}

}  // namespace tavrel::servers::socket
