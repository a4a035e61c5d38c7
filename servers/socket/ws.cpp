// The WebSocket mock's connections: TLS when the server has it, the upgrade (checked here, so a
// client that is not a WebSocket client gets no HTTP answer at all), then one loop per connection
// that greets, answers by the server's mode, sends the scheduled and the user's messages, and
// closes with a Close frame when the user, a rule or the server stop asks for it.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/utf8.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/tls_impl.hpp"
#include "servers/http/wire.hpp"
#include "servers/mock/templates.hpp"
#include "servers/socket/rules.hpp"
#include "servers/socket/schedule.hpp"
#include "servers/socket/serve.hpp"

namespace tavrel::servers::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;

namespace {

constexpr std::size_t ws_message_limit = 16'777'216;
// A message is read in pieces of at most this size, so one that announces more than the limit is
// refused after its first piece and never held whole.
constexpr std::size_t ws_read_buffer = 131'072;
constexpr std::size_t ws_write_buffer = 131'072;
constexpr std::size_t ws_kept_buffer = 65'536;
constexpr std::chrono::seconds ws_close_wait{2};

// What the reader hands to the loop.
struct Incoming {
    enum class Kind { message, client_close, failed } kind = Kind::message;
    std::string bytes;
    bool text = true;
    std::string reason;  // the connection's end, for the two other kinds
};

std::string too_large_text(std::uint64_t size) {
    return fmt::format("message of {} bytes is larger than the limit ({} bytes)", size, ws_message_limit);
}

std::string describe_ws_close(const boost::system::error_code& ec) {
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == beast::error::timeout)
        return "connection closed";
    if (ec == asio::error::connection_reset || ec == asio::ssl::error::stream_truncated)
        return "the client dropped the connection without a close frame";
    return "Read failed: " + ec.message();
}

// The handshake's request, checked before any answer: a client that is not a WebSocket client is
// dropped without one.
std::optional<std::string> describe_ws_handshake_error(const bhttp::request<bhttp::string_body>& req) {
    if (req.method() != bhttp::verb::get) return "the request is not a GET upgrade request";
    bool connection_upgrade = false;
    for (auto token : std::string_view(req[bhttp::field::connection]) | std::views::split(','))
        if (core::text::ascii_lower(core::text::trim(std::string_view(token.begin(), token.end()))) == "upgrade")
            connection_upgrade = true;
    const bool upgrade = core::text::ascii_lower(core::text::trim(req[bhttp::field::upgrade])) == "websocket";
    if (!connection_upgrade || !upgrade || req[bhttp::field::sec_websocket_key].empty())
        return "the request has no WebSocket upgrade headers (plain HTTP?)";
    // The rest of what the WebSocket layer checks, in its words: it would answer them itself.
    const auto refused = [](websocket::error e) { return websocket::make_error_code(e).message(); };
    if (req.version() != 11) return refused(websocket::error::bad_http_version);
    if (req.count(bhttp::field::host) == 0) return refused(websocket::error::no_host);
    // The key is the base64 of 16 bytes: 24 characters.
    if (req[bhttp::field::sec_websocket_key].size() > 24) return refused(websocket::error::bad_sec_key);
    const auto version = req[bhttp::field::sec_websocket_version];
    if (version.empty()) return refused(websocket::error::no_sec_version);
    if (version != "13") return refused(websocket::error::bad_sec_version);
    return std::nullopt;
}

template <class Next>
struct WsConnection {
    explicit WsConnection(Next next) : ws(std::move(next)) {}
    websocket::stream<Next> ws;
    std::shared_ptr<core::runtime::Doorbell> wake = std::make_shared<core::runtime::Doorbell>();
    core::runtime::Doorbell taken;
    std::optional<Incoming> incoming;
    bool reader_done = false;
    bool finished = false;
    // The reader and the loop run on the connection's strand and take turns at answering: the
    // reader answers an echo itself, so one message in flight costs no wake of the other task.
    // `busy`: one of them holds the turn; the other, waiting for it, says so and is rung.
    bool busy = false;
    bool loop_wants_turn = false;
    bool reader_wants_turn = false;
    // The closing handshake is under way: the reader drops what arrives.
    bool closing = false;
    // How the reader's own answer ended the connection, for the loop to report.
    std::optional<std::string> answer_end;
    // A write under way ends at once when the user closes the connection or the server stops.
    asio::cancellation_signal write_cancel;
    bool writing = false;
    // A read is under way. One started while the loop was idle goes on through the loop's turn,
    // and the WebSocket layer answers a Close frame it reads there by itself. `read_awaited`: the
    // loop waits for that read to end and is rung when it does.
    bool reading = false;
    bool read_awaited = false;

    void drop() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
};

template <class Next, class Loop>
core::Task<void> read_messages(std::shared_ptr<WsConnection<Next>> c, Loop* loop) {
    // One buffer for the connection's messages; one that grew past a small message's size for a
    // large one is let go afterwards.
    beast::flat_buffer buffer;
    for (;;) {
        // No read starts while the loop holds the turn: what the client sends meanwhile, a Close
        // frame too, waits until a rule's delay and the writes of that turn are over, so a reply
        // under way is still sent before the closing handshake answers the client.
        while (c->busy && !c->finished && !c->closing) {
            c->reader_wants_turn = true;
            co_await c->taken.wait();
        }
        if (c->finished) co_return;
        buffer.clear();
        if (buffer.capacity() > ws_kept_buffer) buffer = beast::flat_buffer();
        boost::system::error_code ec;
        std::optional<std::uint64_t> too_large;
        // The size a message announces: what came of it so far and the rest of the frame under
        // way (the whole message when it comes in one frame, as it nearly always does).
        c->reading = true;
        do {
            auto [read_ec, n] = co_await c->ws.async_read_some(buffer, ws_read_buffer, use_tuple);
            ec = read_ec;
            if (ec) break;
            const std::uint64_t rest = c->ws.is_message_done() ? 0 : c->ws.read_size_hint(1);
            if (buffer.size() + rest > ws_message_limit) {
                too_large = buffer.size() + rest;
                break;
            }
        } while (!c->ws.is_message_done());
        c->reading = false;
        if (std::exchange(c->read_awaited, false)) c->wake->ring();
        Incoming in;
        if (too_large) {
            in.kind = Incoming::Kind::failed;
            in.reason = too_large_text(*too_large);
        } else if (!ec) {
            in.text = c->ws.got_text();
            in.bytes = beast::buffers_to_string(buffer.data());
        } else if (ec == websocket::error::closed) {
            in.kind = Incoming::Kind::client_close;
            const auto& r = c->ws.reason();
            const bool has_code = r.code != websocket::close_code::none;
            in.reason = describe_client_close(has_code ? std::optional<std::uint16_t>(r.code) : std::nullopt,
                                              std::string_view(r.reason.data(), r.reason.size()));
        } else {
            in.kind = Incoming::Kind::failed;
            in.reason = describe_ws_close(ec);
        }
        const bool last = in.kind != Incoming::Kind::message;
        if (!last) {
            if (c->finished) co_return;
            if (c->closing) continue;
            while (c->busy && !c->finished && !c->closing) {
                c->reader_wants_turn = true;
                co_await c->taken.wait();
            }
            if (c->finished) co_return;
            if (c->closing) continue;
            // The loop is gone only after `finished` is set, and it never ends while the reader
            // holds the turn.
            c->busy = true;
            if (loop->answers_here()) {
                auto end = co_await loop->answer(std::move(in));
                loop->give_turn();
                if (end) {
                    c->answer_end = std::move(end->reason);
                    c->wake->ring();
                    co_return;
                }
                continue;
            }
            loop->give_turn();
        }
        c->incoming = std::move(in);
        c->wake->ring();
        if (last) {
            c->reader_done = true;
            c->wake->ring();
            co_return;
        }
        while (c->incoming && !c->finished) co_await c->taken.wait();
        if (c->finished) co_return;
    }
}

// The server's side of the closing handshake, about 4 s at most; never fails.
template <class Next>
core::Task<void> close_ws_connection(std::shared_ptr<WsConnection<Next>> c, std::uint16_t code, std::string reason) {
    const auto ex = co_await asio::this_coro::executor;
    c->closing = true;
    c->taken.ring();
    {
        asio::steady_timer limit(ex, ws_close_wait);
        websocket::close_reason frame;
        frame.code = code;
        frame.reason = reason;
        auto r = co_await (c->ws.async_close(frame, use_tuple) || limit.async_wait(use_tuple));
        if (r.index() == 1) co_return;
    }
    // The reader drops whatever arrives until the client's Close frame or the end.
    const auto deadline = std::chrono::steady_clock::now() + ws_close_wait;
    while (!c->reader_done && std::chrono::steady_clock::now() < deadline) {
        if (c->incoming && c->incoming->kind == Incoming::Kind::message) {
            c->incoming.reset();
            c->taken.ring();
        }
        co_await wait_bell(*c->wake, deadline);
    }
}

template <class Next>
class WsLoop {
public:
    WsLoop(std::shared_ptr<WsConnection<Next>> c, Arrival a, std::shared_ptr<SocketServer> s,
           Registration<QueuedMessage>& registration)
        : c_(std::move(c)), a_(std::move(a)), s_(std::move(s)), registration_(registration) {}

    core::Task<std::string> run() {
        const auto ex = co_await asio::this_coro::executor;
        std::function<void()> cancel_write = [c = c_, ex] {
            asio::post(ex, [c] {
                if (c->writing) c->write_cancel.emit(asio::cancellation_type::terminal);
            });
        };
        std::stop_callback<std::function<void()>> cancel_on_close(registration_.handle().token.token(), cancel_write);
        StopToken watch_end;
        asio::co_spawn(co_await asio::this_coro::executor, ring_on_definition(s_->definition, c_->wake, watch_end),
                       asio::detached);
        auto reason = co_await loop();
        registration_.leave();
        watch_end.cancel();
        c_->finished = true;
        c_->taken.ring();
        c_->drop();
        co_return reason;
    }

    // Called by the task that holds the turn. True when a message from the client is answered by
    // the reader itself (echo, manual, discard); a reply rule, which may wait or close, is handed
    // to the loop.
    bool answers_here() {
        if (s_->definition->version() != seen_) refresh_definition();
        return def_->server.websocket.mode != workspace::ReplyMode::rules;
    }

    // Ends a turn: the task waiting for it, if any, is rung.
    void give_turn() {
        c_->busy = false;
        if (std::exchange(c_->loop_wants_turn, false)) c_->wake->ring();
        if (std::exchange(c_->reader_wants_turn, false)) c_->taken.ring();
    }

    core::Task<std::optional<ConnectionEnd>> answer(Incoming in) {
        s_->events.data(a_.conn, a_.peer, TrafficDirection::in, in.bytes, in.text ? "" : "binary");
        if (s_->definition->version() != seen_) refresh_definition();
        switch (def_->server.websocket.mode) {
            case workspace::ReplyMode::manual:
            case workspace::ReplyMode::discard: co_return std::nullopt;
            case workspace::ReplyMode::echo: co_return co_await send(std::move(in.bytes), in.text);
            case workspace::ReplyMode::rules: break;
        }
        auto reply = find_reply_rule(rules_, in.bytes, def_->variables);
        if (!reply) co_return std::nullopt;
        if (reply->delay_ms > 0) {
            if (!co_await sleep_unless_closed(limits::clamped_ms(reply->delay_ms), registration_.handle())) {
                if (registration_.server_stopped()) co_return ConnectionEnd{"server stopped"};
                auto reason = co_await close_with(1000, "", "closed by you");
                co_return ConnectionEnd{reason};
            }
        }
        if (!reply->payload.empty() || !reply->close) {
            if (auto end = co_await send(std::move(reply->payload), true)) co_return end;
        }
        if (reply->close) {
            auto reason =
                co_await close_with(*reply->close, "", fmt::format("closed by a reply rule ({})", *reply->close));
            co_return ConnectionEnd{reason};
        }
        co_return std::nullopt;
    }

private:
    // A new definition: its rules, and its schedule from now (the loop, waiting on the old
    // schedule's next time, is rung to look again).
    void refresh_definition() {
        take_definition();
        schedule_.update(def_->server.websocket.schedule, std::chrono::steady_clock::now());
        c_->wake->ring();
    }

    void take_definition() {
        seen_ = s_->definition->version();
        def_ = s_->definition->current();
        rules_ = build_reply_rules(def_->server.websocket.rules, false);
    }

    core::Task<std::optional<ConnectionEnd>> send(std::string payload, bool is_text) {
        if (is_text && !core::text::is_valid_utf8(payload)) payload = core::text::lossy_utf8(payload);
        if (registration_.handle().token.cancelled()) co_return ConnectionEnd{registration_.close_reason()};
        c_->ws.text(is_text);
        c_->writing = true;
        auto [ec, n] = co_await c_->ws.async_write(asio::buffer(payload),
                                                   asio::bind_cancellation_slot(c_->write_cancel.slot(), use_tuple));
        c_->writing = false;
        if (ec) {
            if (registration_.handle().token.cancelled()) co_return ConnectionEnd{registration_.close_reason()};
            auto closed = co_await client_closed();
            if (closed) co_return ConnectionEnd{std::move(*closed)};
            co_return ConnectionEnd{"Write failed: " + ec.message()};
        }
        s_->events.data(a_.conn, a_.peer, TrafficDirection::out, payload, is_text ? "" : "binary");
        co_return std::nullopt;
    }

    // After a failed write: the client's own end when its Close frame was what the write met. A
    // read left under way from an idle moment may have taken that frame and, with the WebSocket
    // layer's answer to it, closed the stream under the write; the read has then ended already,
    // and any other read still waiting is ended here.
    core::Task<std::optional<std::string>> client_closed() {
        if (c_->reading) {
            c_->drop();
            c_->read_awaited = true;
            while (c_->reading) {
                const bool rung = co_await c_->wake->wait();
                if (!rung) break;
            }
            c_->read_awaited = false;
        }
        std::optional<std::string> reason;
        if (c_->incoming && c_->incoming->kind == Incoming::Kind::client_close) reason = c_->incoming->reason;
        co_return reason;
    }

    // Nothing the user sends from here on is written: the connection leaves the table first.
    core::Task<std::string> close_with(std::uint16_t code, std::string reason, std::string ended) {
        registration_.leave();
        co_await close_ws_connection(c_, code, std::move(reason));
        co_return ended;
    }

    core::Task<std::string> loop() {
        take_definition();
        const auto& greeting = def_->server.websocket.greeting;
        if (!greeting.empty()) {
            if (auto end = co_await send(mock::render_mock_template(greeting, nullptr, def_->variables), true))
                co_return end->reason;
        }
        schedule_ = WsSchedule::build(def_->server.websocket.schedule, std::chrono::steady_clock::now());
        for (;;) {
            // The loop holds the turn from here to its wait.
            if (c_->answer_end) co_return *c_->answer_end;
            bool handled = false;
            const auto first = first_look(4);
            for (std::size_t i = 0; i < 4; ++i) {
                const auto source = (first + i) % 4;
                auto outcome = co_await poll(source, handled);
                if (outcome) co_return outcome->reason;
                if (handled) break;
            }
            if (handled) continue;
            give_turn();
            // Without timed messages nothing but the bell can wake the loop.
            co_await wait_bell(*c_->wake, schedule_.next_due());
            while (c_->busy) {
                c_->loop_wants_turn = true;
                co_await c_->wake->wait();
            }
            c_->busy = true;
        }
    }

    core::Task<std::optional<ConnectionEnd>> poll(std::size_t source, bool& handled) {
        const auto now = std::chrono::steady_clock::now();
        switch (source) {
            case 0: {  // the schedule
                auto due = schedule_.take_due(now);
                if (due.empty()) co_return std::nullopt;
                handled = true;
                for (const auto& text : due)
                    if (auto end = co_await send(mock::render_mock_template(text, nullptr, def_->variables), true))
                        co_return end;
                co_return std::nullopt;
            }
            case 1: {  // a new definition
                if (s_->definition->version() == seen_) co_return std::nullopt;
                handled = true;
                take_definition();
                schedule_.update(def_->server.websocket.schedule, now);
                co_return std::nullopt;
            }
            case 2: {  // the client
                if (!c_->incoming) co_return std::nullopt;
                handled = true;
                auto in = std::move(*c_->incoming);
                c_->incoming.reset();
                if (in.kind != Incoming::Kind::message) co_return ConnectionEnd{in.reason};
                c_->taken.ring();
                co_return co_await answer(std::move(in));
            }
            default: {  // the user's sends and close, and the server's stop
                if (!registration_.outgoing_ready()) co_return std::nullopt;
                handled = true;
                auto next = co_await registration_.next_outgoing();
                if (auto* m = std::get_if<QueuedMessage>(&next))
                    co_return co_await send(std::move(m->payload), m->is_text);
                // One co_await a statement: g++ 12 miscompiles a co_await inside ?:.
                std::string reason;
                if (registration_.server_stopped())
                    reason = co_await close_with(1001, "server stopped", "server stopped");
                else reason = co_await close_with(1000, "", "closed by you");
                co_return ConnectionEnd{reason};
            }
        }
    }

    std::shared_ptr<WsConnection<Next>> c_;
    Arrival a_;
    std::shared_ptr<SocketServer> s_;
    Registration<QueuedMessage>& registration_;
    DefinitionShare def_;
    std::uint64_t seen_ = 0;
    CompiledRules rules_;
    WsSchedule schedule_;
};

// An upgraded connection from its greeting to its end: the loop and the reader of the client's
// messages. Gives the reason it ended.
template <class Next>
core::Task<std::string> run_ws_connection(std::shared_ptr<WsConnection<Next>> c, Arrival a,
                                          std::shared_ptr<SocketServer> s, Registration<QueuedMessage>& registration) {
    WsLoop<Next> loop(c, std::move(a), std::move(s), registration);
    c->busy = true;  // the loop's first turn: the greeting goes out before any answer
    asio::co_spawn(co_await asio::this_coro::executor, read_messages(c, &loop), asio::detached);
    co_return co_await loop.run();
}

// The upgrade on an open stream (plain or TLS), then the loop; nothing is logged as open unless
// the upgrade succeeded.
template <class Next>
core::Task<void> upgrade_and_run(Next next, Arrival a, std::shared_ptr<SocketServer> s) {
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(65'536);
    parser.body_limit(65'536);
    beast::get_lowest_layer(next).expires_after(limits::tls_handshake_wait);
    auto read = co_await (bhttp::async_read(next, buffer, parser, use_tuple) || a.stop.wait());
    if (read.index() == 1) co_return;
    auto [ec, n] = std::get<0>(read);
    if (ec) {
        if (ec == beast::error::timeout) s->events.error(a.conn, a.peer, "The WebSocket handshake timed out");
        else
            s->events.error(a.conn, a.peer,
                            "Not a WebSocket client: connection error during the handshake: " + ec.message());
        co_return;
    }
    const auto request = parser.release();
    if (auto problem = describe_ws_handshake_error(request)) {
        s->events.error(a.conn, a.peer, "Not a WebSocket client: " + *problem);
        co_return;
    }
    beast::get_lowest_layer(next).expires_never();
    auto c = std::make_shared<WsConnection<Next>>(std::move(next));
    c->ws.read_message_max(0);  // the reader counts the size itself, to name it
    c->ws.write_buffer_bytes(ws_write_buffer);
    c->ws.auto_fragment(false);
    c->ws.set_option(
        websocket::stream_base::timeout{limits::tls_handshake_wait, websocket::stream_base::none(), false});
    auto [aec] = co_await c->ws.async_accept(request, use_tuple);
    if (aec) {
        s->events.error(a.conn, a.peer,
                        aec == beast::error::timeout ? std::string("The WebSocket handshake timed out")
                                                     : "Not a WebSocket client: " + aec.message());
        co_return;
    }
    // From here on the limit applies to the closing handshake.
    c->ws.set_option(websocket::stream_base::timeout{ws_close_wait, websocket::stream_base::none(), false});
    // In the table before it is logged as open, out of it before it is logged as closed.
    Registration registration(*s->table, a.conn, c->wake, a.stop);
    s->events.connection_opened(a.conn, a.peer);
    const auto reason = co_await run_ws_connection(c, a, s, registration);
    registration.leave();
    s->events.connection_closed(a.conn, a.peer, reason);
}

}  // namespace

core::Task<void> serve_ws_connection(asio::ip::tcp::socket socket, Arrival a, std::shared_ptr<SocketServer> s) {
    auto permit = a.permit;  // held until the connection is over
    beast::tcp_stream plain(std::move(socket));
    if (!s->tls) {
        co_await upgrade_and_run(std::move(plain), a, s);
        co_return;
    }
    using Tls = asio::ssl::stream<beast::tcp_stream>;
    Tls tls(std::move(plain), s->tls->context);
    beast::get_lowest_layer(tls).expires_after(limits::tls_handshake_wait);
    auto r = co_await (tls.async_handshake(asio::ssl::stream_base::server, use_tuple) || a.stop.wait());
    if (r.index() == 1) co_return;
    if (auto [ec] = std::get<0>(r); ec) {
        s->events.error(a.conn, a.peer,
                        ec == beast::error::timeout ? std::string("TLS handshake timed out")
                                                    : "TLS handshake failed: " + ec.message());
        co_return;
    }
    co_await upgrade_and_run(std::move(tls), a, s);
}

}  // namespace tavrel::servers::socket
