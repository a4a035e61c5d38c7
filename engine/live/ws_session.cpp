#include "engine/live/ws_session.hpp"

#include <boost/asio/associator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/runtime/chained_strand.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/version.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/request.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/http/utf8.hpp"
#include "engine/live/back_pressure.hpp"
#include "engine/live/limits.hpp"
#include "engine/live/stall_watch.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::live {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using http::Clock;
using http::error_code;
using http::ErrorKind;
using http::fail;
using http::use_tuple;
using TlsStream = http::TransportStream::TlsStream;

double millis(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A completion handler marked as the continuation of the handler that started its operation: a
// read or write that completes at once queues its completion on the starting thread, to run when
// that handler returns, instead of waking another io thread for it.
template <class Handler>
struct Continuing {
    Handler handler;
    template <class... Args>
    void operator()(Args&&... args) {
        std::move(handler)(std::forward<Args>(args)...);
    }
    friend bool asio_handler_is_continuation(Continuing*) { return true; }
};

// What a plain WebSocket connection read from the socket and the frame library has not taken yet.
struct ReadAhead {
    static constexpr std::size_t size = 64 * 1024;
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(size);
    std::size_t begin = 0;
    std::size_t end = 0;
    template <class Buffers>
    std::size_t take(const Buffers& buffers) {
        const auto n = asio::buffer_copy(buffers, asio::buffer(bytes.get() + begin, end - begin));
        begin += n;
        return n;
    }
};
// Completes a read of the frame library from what the receive into the read-ahead buffer brought.
template <class Handler, class Buffers>
struct ReadAheadDone {
    Handler handler;
    Buffers buffers;
    // Shared with the stream: a read aborted after the stream has gone still has its buffer.
    std::shared_ptr<ReadAhead> ahead;
    void operator()(error_code ec, std::size_t got) {
        ahead->begin = 0;
        ahead->end = ec ? 0 : got;
        const auto n = ec ? 0 : ahead->take(buffers);
        std::move(handler)(ec, n);
    }
};

// This side's answer to the peer's close frame, once the frame library has read that frame. The
// library answers by itself, with the peer's code alone (1000 for a close without a body, 1002
// without a reason for a code no endpoint may send, and the peer's own code for one of 5000 and
// above, which it lets pass); its answer goes out as set here instead: the peer's code and reason,
// an empty close frame for one without a body, and 1002 "Protocol violation" for a forbidden code.
struct CloseAnswer {
    bool own = false;  // the next close frame is this side's own close
    // The body of this side's own close when the library cannot write it: the code 0, which it
    // takes for "no code" (it is handed 1000 and the reason, and the bytes are replaced).
    std::optional<std::string> own_body;
    std::optional<std::string> payload;  // the answer's body, set when the peer's close frame came
};

// The close frame's body that answers a code no endpoint may send.
std::string protocol_violation_body() { return std::string("\x03\xEA", 2) + "Protocol violation"; }

// Completes a write of the frame library whose bytes went out in another form (a close frame
// rewritten to this side's answer): the library is told its own bytes went out.
template <class Handler>
struct RewrittenDone {
    Handler handler;
    std::shared_ptr<std::string> bytes;  // what went out instead, kept until the write completes
    std::size_t original = 0;
    void operator()(error_code ec, std::size_t) { std::move(handler)(ec, ec ? 0 : original); }
};

}  // namespace
}  // namespace tavrel::engine::live

template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, tavrel::engine::live::RewrittenDone<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const tavrel::engine::live::RewrittenDone<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const tavrel::engine::live::RewrittenDone<Handler>& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

// The wrapped handler keeps the executor, allocator and cancellation slot of the handler inside.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, tavrel::engine::live::Continuing<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const tavrel::engine::live::Continuing<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const tavrel::engine::live::Continuing<Handler>& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

template <template <typename, typename> class Associator, typename Handler, typename Buffers, typename DefaultCandidate>
struct boost::asio::associator<Associator, tavrel::engine::live::ReadAheadDone<Handler, Buffers>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(
        const tavrel::engine::live::ReadAheadDone<Handler, Buffers>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const tavrel::engine::live::ReadAheadDone<Handler, Buffers>& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

namespace tavrel::engine::live {
namespace {

// The plain or TLS stream under the WebSocket, as one stream type for Beast.
class WsTransport {
public:
    using executor_type = asio::any_io_executor;
    using Inner = std::variant<asio::ip::tcp::socket, std::unique_ptr<TlsStream>>;
    explicit WsTransport(Inner inner) : inner_(std::move(inner)) {}

    executor_type get_executor() {
        return std::visit([](auto& s) -> executor_type { return layer(s).get_executor(); }, inner_);
    }
    // A plain connection reads ahead into a buffer of its own, so that the frame library's small
    // reads are served from it: one receive for many of them when the peer's frames pile up.
    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        auto* plain = std::get_if<asio::ip::tcp::socket>(&inner_);
        if (!plain) {
            std::get<std::unique_ptr<TlsStream>>(inner_)->async_read_some(
                buffers, Continuing<std::decay_t<Handler>>{std::forward<Handler>(handler)});
            return;
        }
        if (ahead_->begin < ahead_->end) {
            const auto n = ahead_->take(buffers);
            auto ex = asio::get_associated_executor(handler, plain->get_executor());
            asio::defer(ex, asio::bind_executor(ex, [h = std::forward<Handler>(handler), n]() mutable {
                            std::move(h)(error_code{}, n);
                        }));
            return;
        }
        plain->async_read_some(asio::buffer(ahead_->bytes.get(), ReadAhead::size),
                               Continuing<ReadAheadDone<std::decay_t<Handler>, Buffers>>{
                                   {std::forward<Handler>(handler), buffers, ahead_}});
    }
    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (auto answer = answer_frame(buffers)) {
            auto bytes = std::make_shared<std::string>(std::move(*answer));
            const auto original = asio::buffer_size(buffers);
            std::visit(
                [&](auto& s) {
                    asio::async_write(
                        layer(s), asio::buffer(*bytes),
                        RewrittenDone<std::decay_t<Handler>>{std::forward<Handler>(handler), bytes, original});
                },
                inner_);
            return;
        }
        std::visit(
            [&](auto& s) {
                layer(s).async_write_some(buffers, Continuing<std::decay_t<Handler>>{std::forward<Handler>(handler)});
            },
            inner_);
    }
    CloseAnswer& close_answer() { return *answer_; }
    asio::ip::tcp::socket& socket() {
        return std::visit([](auto& s) -> asio::ip::tcp::socket& { return lowest(s); }, inner_);
    }
    Inner& inner() { return inner_; }

    static asio::ip::tcp::socket& layer(asio::ip::tcp::socket& s) { return s; }
    static TlsStream& layer(std::unique_ptr<TlsStream>& s) { return *s; }
    static asio::ip::tcp::socket& lowest(asio::ip::tcp::socket& s) { return s; }
    static asio::ip::tcp::socket& lowest(std::unique_ptr<TlsStream>& s) { return s->next_layer(); }

private:
    // A close frame of the frame library (its two header bytes with the mask bit, the mask key and
    // at most 125 masked body bytes, written at once) that is not this side's own close: this
    // side's answer in its place, masked with the same key; this side's own close only when its
    // body had to be set here. None for every other write.
    template <class Buffers>
    std::optional<std::string> answer_frame(const Buffers& buffers) {
        const auto size = asio::buffer_size(buffers);
        if (size < 6 || size > 131) return std::nullopt;
        std::array<unsigned char, 131> frame{};
        asio::buffer_copy(asio::buffer(frame), buffers);
        if (frame[0] != 0x88 || (frame[1] & 0x80) == 0 || std::size_t{frame[1] & 0x7Fu} != size - 6)
            return std::nullopt;
        auto& answer = *answer_;
        const unsigned char* key = frame.data() + 2;
        std::string body;
        if (answer.own) {
            answer.own = false;
            if (!answer.own_body) return std::nullopt;
            body = std::move(*answer.own_body);
            answer.own_body.reset();
        } else if (answer.payload) {
            body = *answer.payload;
        } else {
            // Not an answer to a close that was read: the library fails the connection. Its 1002
            // without a reason is a protocol failure, a forbidden close code among them.
            std::string sent(size - 6, '\0');
            for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(frame[6 + i] ^ key[i % 4]);
            if (sent != std::string_view("\x03\xEA", 2)) return std::nullopt;
            body = protocol_violation_body();
        }
        std::string out;
        out.reserve(6 + body.size());
        out += static_cast<char>(0x88);
        out += static_cast<char>(0x80 | body.size());
        out.append(reinterpret_cast<const char*>(key), 4);
        for (std::size_t i = 0; i < body.size(); ++i) out += static_cast<char>(body[i] ^ static_cast<char>(key[i % 4]));
        return out;
    }

    Inner inner_;
    std::shared_ptr<ReadAhead> ahead_ = std::make_shared<ReadAhead>();
    std::shared_ptr<CloseAnswer> answer_ = std::make_shared<CloseAnswer>();
};

void beast_close_socket(WsTransport& t) {
    error_code ignored;
    t.socket().close(ignored);
}

// Beast's closing of the underlying stream, once a close frame went out (this side's, the answer
// to the peer's, or the one that follows a protocol failure). The connection is closed here and
// then, without waiting for the peer to end its side first: a peer that broke the protocol or went
// quiet may never do so, and the read that started the closing would never complete.
template <class Handler>
void async_teardown(beast::role_type, WsTransport& t, Handler&& handler) {
    error_code ignored;
    t.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast_close_socket(t);
    auto executor = asio::get_associated_executor(handler, t.get_executor());
    asio::post(executor, [h = std::forward<Handler>(handler)]() mutable { std::move(h)(error_code{}); });
}

using WsStream = websocket::stream<WsTransport>;

// The frame library's wording of a failure, used after "Send failed: " and in read errors.
std::string describe_failure(const error_code& ec) {
    using E = websocket::error;
    if (ec == E::closed) return "Connection closed normally";
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
        return "Trying to work with closed connection";
    if (ec == E::buffer_overflow || ec == E::message_too_big)
        return fmt::format("Space limit exceeded: {}", ec.message());
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category()) {
        if (ec == E::bad_frame_payload) return fmt::format("UTF-8 encoding error: {}", ec.message());
        return fmt::format("WebSocket protocol error: {}", ec.message());
    }
    return fmt::format("IO error: {}", ec.message());
}

bool trim_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && trim_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && trim_space(s.back())) s.remove_suffix(1);
    return s;
}

// The first `n` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) break;
    return text.substr(0, i);
}

// The offered subprotocols of a Sec-WebSocket-Protocol list.
std::vector<std::string> split_list(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        if (auto item = trimmed(list.substr(0, comma)); !item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

// ---- the connection task

// How this side's close operation ended: true when the peer's close frame came. Beast's close
// reads the answer itself when it wins the read, and one without a body leaves no code to tell
// it by. Shared with that detached operation, which may outlive the task.
struct CloseOutcome {
    std::optional<bool> answered;
    core::runtime::Doorbell done;
};

struct Shared {
    WsEventSender events;
    std::shared_ptr<CloseOutcome> close_outcome;  // set by the first Close command
    WsCommandReceiver* commands = nullptr;
    bool closing = false;
    bool ended = false;
    // While a frame is being written, what arrives is held back: the peer's answer to it can be
    // read before the write's own completion comes round, and the record of a message must come
    // before the answer to it.
    bool writing = false;
    std::vector<http::WsMessage> held;
    core::runtime::Doorbell wake{};  // rung by the writing side as it ends, for a reading side held back
    // Sends the one Closed event. The command channel refuses sends before it goes out, so
    // whoever sees Closed finds the connection closed.
    void end(WsClosed closed) {
        if (ended) return;
        ended = true;
        if (commands) commands->close();
        release_held();
        events.send(std::move(closed));
    }
    void end_silently() { ended = true; }
    void release_held() {
        for (auto& m : held) events.send(std::move(m));
        held.clear();
    }
};

// Whether every byte is below 0x80, eight at a time.
bool all_ascii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080u) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80) return false;
    return true;
}

// The record of a message. A text needs no UTF-8 pass of its own when it is known valid: the
// frame library has checked a received one (a bad one fails the read), and plain ASCII is.
std::optional<http::WsMessage> record_of(http::WsOpcode opcode, std::string_view payload, bool incoming) {
    if (opcode != http::WsOpcode::text || (!incoming && !all_ascii(payload)))
        return http::ws_message_record(opcode, payload, incoming);
    return http::WsMessage{
        .text = std::string(http::preview(incoming ? http::Direction::received : http::Direction::sent, payload)),
        .size = payload.size(),
        .timestamp = http::unix_millis_now(),
        .incoming = incoming,
        .kind = http::WsMessageKind::text};
}

void send_record(Shared& shared, http::WsOpcode opcode, std::string_view payload, bool incoming) {
    auto record = record_of(opcode, payload, incoming);
    if (!record) return;
    if (incoming && shared.writing) shared.held.push_back(std::move(*record));
    else shared.events.send(std::move(*record));
}

// A code a peer may not put in a close frame.
bool close_code_forbidden(std::uint16_t code) {
    return code < 1000 || code == 1004 || code == 1005 || code == 1006 || (code >= 1014 && code < 3000) || code >= 5000;
}

core::Task<void> read_branch(WsStream& ws, Shared& shared, WsCommandReceiver& commands) {
    beast::flat_buffer buffer;
    for (;;) {
        // An owner that falls behind holds the peer back: unread frames stay with TCP
        // (beyond the 64 KB the connection has read ahead).
        if (!shared.events.has_room()) {
            co_await wait_for_room(shared.events, shared.wake);
            if (shared.ended) break;
        }
        // Beast weighs each frame header against the message limit with what the message holds
        // so far (the buffer: one read takes at most one data frame's header), so the limit of
        // this read is also the frame limit.
        ws.read_message_max(std::min(ws_max_message_bytes, buffer.size() + ws_max_frame_bytes));
        auto [ec, n] = co_await ws.async_read_some(buffer, 0, use_tuple);
        if (shared.ended) break;
        if (!ec && !ws.is_message_done()) continue;
        if (!ec) {
            const auto data = buffer.cdata();
            const std::string_view payload(static_cast<const char*>(data.data()), data.size());
            send_record(shared, ws.got_text() ? http::WsOpcode::text : http::WsOpcode::binary, payload, true);
            buffer.consume(buffer.size());
            continue;
        }
        // After this side's close, Beast's close may take the answer from under the pending read.
        if (ec == websocket::error::closed || (shared.closing && ws.reason().code != websocket::close_code::none)) {
            const auto& cr = ws.reason();
            WsClosed closed{.reason = std::string(cr.reason.c_str(), cr.reason.size()), .by_client = shared.closing};
            if (cr.code != websocket::close_code::none) {
                closed.code = static_cast<std::uint16_t>(cr.code);
                if (!shared.closing && close_code_forbidden(*closed.code)) {
                    closed.code = 1002;
                    closed.reason = "Protocol violation";
                }
                if (auto m = close_code_meaning(*closed.code)) closed.meaning = std::string(*m);
            }
            shared.end(std::move(closed));
            break;
        }
        // A close frame whose code no endpoint may send: the frame library has already answered
        // it with 1002 and handed over no code, so the close is reported as that answer.
        if (ec == websocket::error::bad_close_code) {
            WsClosed closed{.code = 1002, .reason = "Protocol violation", .by_client = shared.closing};
            closed.meaning = std::string(*close_code_meaning(1002));
            shared.end(std::move(closed));
            break;
        }
        if (shared.closing && shared.close_outcome) {
            auto& outcome = *shared.close_outcome;
            while (!outcome.answered && !shared.ended) co_await (outcome.done.wait() || shared.wake.wait());
            if (shared.ended) break;
            if (*outcome.answered) {  // an answer without a body: no code, no reason
                shared.end(WsClosed{.by_client = true});
                break;
            }
        }
        if (shared.closing || ec == asio::error::operation_aborted) {
            shared.end(WsClosed{.reason = "Connection closed", .by_client = shared.closing});
        } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                   ec == websocket::error::closed) {
            shared.end(WsClosed{.reason = "Server closed the connection without a close frame"});
        } else {
            shared.events.send(WsError{describe_failure(ec)});
            shared.end(WsClosed{.reason = "Connection lost"});
        }
        break;
    }
    commands.interrupt();  // wakes the writing side
}

core::Task<void> sleep_until(Clock::time_point at) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    co_await timer.async_wait(use_tuple);
}
core::Task<void> sleep_forever() {
    asio::steady_timer timer(co_await asio::this_coro::executor, Clock::time_point::max());
    co_await timer.async_wait(use_tuple);
}

std::string stall_text() {
    return fmt::format("Send failed: the server stopped reading (nothing went out for {} s)",
                       write_stall_limit.count());
}

// Sends one message under the write stall limit: none when it went out, else the failure's text.
// The echo of a text, binary or ping is made before the frame is handed over, so its time is the
// moment before sending; the caller reports it only once the message went out.
core::Task<std::optional<std::string>> send_frame(WsStream& ws, StallWatch& stall, const workspace::WsOutgoing& command,
                                                  std::optional<http::WsMessage>& echo) {
    error_code ec;
    if (const auto* t = std::get_if<workspace::WsText>(&command)) {
        echo = record_of(http::WsOpcode::text, t->text, false);
        ws.text(true);
        stall.begin();
        auto [wec, n] = co_await ws.async_write(asio::buffer(t->text), stall.token());
        if (stall.end(wec)) co_return stall_text();
        ec = wec;
    } else if (const auto* b = std::get_if<workspace::WsBinary>(&command)) {
        auto decoded = workspace::decode_base64(b->base64);
        const std::string bytes = decoded ? std::move(*decoded) : std::string();
        echo = record_of(http::WsOpcode::binary, bytes, false);
        ws.binary(true);
        stall.begin();
        auto [wec, n] = co_await ws.async_write(asio::buffer(bytes), stall.token());
        if (stall.end(wec)) co_return stall_text();
        ec = wec;
    } else if (std::holds_alternative<workspace::WsPing>(command)) {
        echo = record_of(http::WsOpcode::ping, workspace::kWsPingPayload, false);
        websocket::ping_data data(workspace::kWsPingPayload.data(), workspace::kWsPingPayload.size());
        stall.begin();
        auto [wec] = co_await ws.async_ping(data, stall.token());
        if (stall.end(wec)) co_return stall_text();
        ec = wec;
    }
    if (ec) co_return fmt::format("Send failed: {}", describe_failure(ec));
    co_return std::nullopt;
}

// Writes a close frame without waiting for the answer: Beast's own close reads until the peer's
// close frame, which would swallow what the peer still sends; the reading branch keeps reading.
core::Task<error_code> write_close(WsStream& ws, websocket::close_reason reason,
                                   std::shared_ptr<CloseOutcome> outcome) {
    auto r = co_await (ws.async_close(reason, use_tuple) || sleep_forever());
    const auto ec = r.index() == 0 ? std::get<0>(std::get<0>(r)) : error_code{};
    outcome->answered = r.index() == 0 && !ec;
    outcome->done.ring();
    co_return ec;
}

core::Task<void> write_branch(WsStream& ws, Shared& shared, WsCommandReceiver& commands) {
    StallWatch stall(co_await asio::this_coro::executor, write_stall_limit);
    std::optional<Clock::time_point> close_deadline;
    for (;;) {
        std::optional<workspace::WsOutgoing> command;
        if (close_deadline) {
            auto r = co_await (commands.receive() || sleep_until(*close_deadline));
            if (shared.ended) break;
            if (r.index() == 1) {
                shared.end(WsClosed{.reason = "Server did not answer the close request", .by_client = true});
                break;
            }
            command = std::move(std::get<0>(r));
        } else {
            command = co_await commands.receive();
        }
        if (shared.ended) break;
        if (commands.stopped()) {  // the connection's stop token: end at once, without event
            shared.end_silently();
            break;
        }
        if (!command) {  // every sender dropped: a close frame without body, then the end
            shared.end_silently();
            if (!shared.closing) {
                ws.next_layer().close_answer().own = true;
                co_await (ws.async_close(websocket::close_reason{}, use_tuple) ||
                          sleep_until(Clock::now() + ws_close_wait));
            }
            break;
        }
        if (const auto* close = std::get_if<workspace::WsClose>(&*command)) {
            if (shared.closing) {  // one close frame from each side
                shared.events.send(
                    WsError{"Send failed: WebSocket protocol error: Sending after closing is not allowed"});
                shared.end(WsClosed{.reason = "Connection lost"});
                break;
            }
            shared.closing = true;
            close_deadline = Clock::now() + ws_close_wait;
            websocket::close_reason reason;
            reason.code = close->code.value_or(1000);
            reason.reason = close->reason.value_or("");
            // Beast's close waits for the answer through the pending read; run it beside the loop.
            auto& answer = ws.next_layer().close_answer();
            answer.own = true;
            if (close->code == 0) {  // goes out as given, as every other code
                answer.own_body = std::string(2, '\0') + std::string(reason.reason.c_str(), reason.reason.size());
                reason.code = websocket::close_code::normal;
            }
            shared.close_outcome = std::make_shared<CloseOutcome>();
            asio::co_spawn(co_await asio::this_coro::executor, write_close(ws, std::move(reason), shared.close_outcome),
                           asio::detached);
            continue;
        }
        if (shared.closing) {
            shared.events.send(WsError{"Not sent: the connection is closing"});
            continue;
        }
        std::optional<http::WsMessage> echo;
        shared.writing = true;
        auto failure = co_await send_frame(ws, stall, *command, echo);
        shared.writing = false;
        if (shared.ended) break;
        if (failure) {
            shared.release_held();
            shared.events.send(WsError{std::move(*failure)});
            shared.end(WsClosed{.reason = "Connection lost"});
            break;
        }
        if (echo) shared.events.send(std::move(*echo));  // the failure paths above drop it unsent
        shared.release_held();
    }
    error_code ignored;
    ws.next_layer().socket().cancel(ignored);  // wakes the reading side
    shared.wake.ring();
}

core::Task<void> run_ws_connection(std::unique_ptr<WsStream> ws, WsCommandReceiver commands, WsEventSender events) {
    Shared shared{std::move(events)};
    shared.commands = &commands;
    ws->control_callback([&shared, &ws = *ws](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::close) {
            // The peer closed first: what the frame library is about to answer (RFC 6455 5.5.1).
            if (shared.closing) return;
            const auto& cr = ws.reason();
            std::string body;
            if (cr.code != websocket::close_code::none) {
                const auto code = static_cast<std::uint16_t>(cr.code);
                if (close_code_forbidden(code)) {
                    body = protocol_violation_body();
                } else {
                    body = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                    body.append(cr.reason.c_str(), cr.reason.size());
                }
            }
            ws.next_layer().close_answer().payload = std::move(body);
            return;
        }
        send_record(shared, kind == websocket::frame_type::ping ? http::WsOpcode::ping : http::WsOpcode::pong,
                    std::string_view(payload.data(), payload.size()), true);
    });
    co_await (read_branch(*ws, shared, commands) && write_branch(*ws, shared, commands));
    error_code ignored;
    ws->next_layer().socket().close(ignored);
}

// ---- the handshake

EngineError describe_handshake_error(const error_code& ec, const websocket::response_type& answer) {
    if (ec == websocket::error::upgrade_declined) {
        auto message = fmt::format("Server rejected the WebSocket upgrade: {} {}", answer.result_int(),
                                   http::standard_reason(static_cast<std::uint16_t>(answer.result_int())));
        auto body = http::utf8::lossy(answer.body());
        if (auto cut = core::text::trim(first_chars(body, 500)); !cut.empty()) message += fmt::format(" — {}", cut);
        return EngineError{std::move(message), ErrorKind::protocol};
    }
    if (ec.category() == websocket::make_error_code(websocket::error::closed).category() ||
        ec.category() == beast::http::make_error_code(beast::http::error::end_of_stream).category())
        return EngineError{fmt::format("WebSocket handshake failed: {}", ec.message()), ErrorKind::protocol};
    return EngineError{fmt::format("WebSocket I/O error: {}", ec.message()), ErrorKind::io};
}

}  // namespace

bool has_scheme(std::string_view text) {
    if (text.find("://") != std::string_view::npos) return true;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto scheme = text.substr(0, colon);
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(scheme.front())) return false;
    if (!std::ranges::all_of(scheme, [&](char c) { return letter(c) || digit(c) || c == '+' || c == '-' || c == '.'; }))
        return false;
    if (scheme.find('.') != std::string_view::npos) return false;
    return colon + 1 >= text.size() || !digit(text[colon + 1]);
}

Result<url::Url> normalize_ws_url(std::string_view text) {
    const auto input = core::text::trim(text);
    if (input.empty()) return fail(ErrorKind::invalid_request, "URL is empty");
    const auto full = has_scheme(input) ? std::string(input) : fmt::format("ws://{}", input);
    auto parsed = url::parse(full);
    if (!parsed)
        return fail(ErrorKind::invalid_request,
                    fmt::format("Invalid URL '{}': {}", input, url::reason(parsed.error().code)));
    auto u = std::move(*parsed);
    // The scheme is set by parsing the URL again under the new one.
    std::optional<std::string> rewritten;
    if (u.scheme == "ws" || u.scheme == "http") {
        if (u.scheme != "ws") rewritten = fmt::format("ws{}", u.href().substr(4));
    } else if (u.scheme == "wss" || u.scheme == "https") {
        if (u.scheme != "wss") rewritten = fmt::format("wss{}", u.href().substr(5));
    } else {
        return fail(ErrorKind::invalid_request,
                    fmt::format("Unsupported WebSocket scheme '{}' (use ws or wss)", u.scheme));
    }
    if (rewritten) {
        auto reparsed = url::parse(*rewritten);
        if (!reparsed) return fail(ErrorKind::invalid_request, "Invalid WebSocket URL");
        u = std::move(*reparsed);
    }
    if (u.host.empty()) return fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", input));
    return u;
}

std::optional<std::string_view> close_code_meaning(std::uint16_t code) {
    static constexpr std::array<std::string_view, 16> named = {
        "Normal closure",
        "Going away (the server is shutting down, or the page left)",
        "Protocol error",
        "Unsupported data (e.g. binary where only text is accepted)",
        "",
        "No close code was given",
        "The connection dropped without a close frame",
        "Invalid data (e.g. text that is not UTF-8)",
        "Policy violation",
        "Message too big",
        "A required extension was not agreed",
        "Internal server error",
        "Service restart",
        "Try again later",
        "Bad gateway",
        "TLS handshake failed",
    };
    if (code >= 1000 && code < 1000 + named.size() && !named[code - 1000].empty()) return named[code - 1000];
    if (code >= 3000 && code <= 3999) return "Registered by a library or framework";
    if (code >= 4000 && code <= 4999) return "Defined by the application";
    return std::nullopt;
}

namespace {

std::size_t ws_event_weight(const WsEvent& event) {
    if (const auto* m = std::get_if<http::WsMessage>(&event))
        return (m->text ? m->text->size() : 0) + (m->base64 ? m->base64->size() : 0);
    if (const auto* i = std::get_if<WsInfo>(&event)) return i->text.size();
    if (const auto* e = std::get_if<WsError>(&event)) return e->message.size();
    return std::get<WsClosed>(event).reason.size();
}

}  // namespace

core::runtime::Channel<WsEvent> make_ws_event_channel() {
    return core::runtime::make_channel<WsEvent>(session_event_bound, &ws_event_weight);
}

Result<void> WsSession::send(const WsSession& session, workspace::WsOutgoing message) {
    // What cannot go on the wire fails here, before it is queued: a binary payload that does not
    // decode, or a close reason longer than a close frame holds (the session could not send it).
    if (std::holds_alternative<workspace::WsBinary>(message) || std::holds_alternative<workspace::WsClose>(message))
        if (auto frame = workspace::ws_frame(message); !frame) return fail(ErrorKind::invalid_request, frame.error());
    if (!session.Sender::send(std::move(message))) return fail(ErrorKind::io, "WebSocket is closed");
    return {};
}

core::Task<Result<WsConnection>> ws_connect(WsConnectRequest request, http::TlsConfigCache& tls_cache,
                                            http::ClientOptions options, http::CookieJar* jar) {
    const auto start = Clock::now();
    auto normalized = normalize_ws_url(request.url);
    if (!normalized) co_return std::unexpected(normalized.error());
    const auto& u = *normalized;
    const bool secure = u.scheme == "wss";
    std::string host = u.host;
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (options.host_approval)
        if (auto ok = http::check_host_approval(*options.host_approval, host); !ok)
            co_return std::unexpected(ok.error());
    const std::uint16_t port = u.port.value_or(secure ? 443 : 80);
    const std::string cookie_scheme = secure ? "https" : "http";
    const http::CookieUrl cookie_url{cookie_scheme, u.host, u.path};

    http::ConnectTarget target;
    target.timeout = options.connect_timeout;
    target.host = host;
    target.port = port;
    target.tls = secure;
    target.tls_files = options.tls_files;
    std::optional<std::string> proxy_text;
    if (const auto* proxy = options.proxy.proxy_for(host, true)) {
        target.proxy = *proxy;
        proxy_text = fmt::format("{}:{}", proxy->host, proxy->port);
    }
    target.force_tunnel = true;
    target.alpn = http::AlpnChoice::http1;
    auto connected = co_await http::connect_transport(std::move(target), tls_cache);
    if (!connected) co_return std::unexpected(connected.error());

    // The header list, in the order it goes out.
    core::http::Headers sent;
    std::string host_value = u.port ? fmt::format("{}:{}", u.host, *u.port) : u.host;
    for (const auto& h : request.headers)
        if (core::text::iequals(h.name, "host")) {
            host_value = h.value;
            break;
        }
    sent.push_back({"Host", host_value});
    sent.push_back({"Connection", "Upgrade"});
    sent.push_back({"Upgrade", "websocket"});
    sent.push_back({"Sec-WebSocket-Version", "13"});
    sent.push_back({"Sec-WebSocket-Key", ""});  // filled with the key Beast draws
    static constexpr std::string_view reserved[] = {
        "host", "connection", "upgrade", "sec-websocket-version", "sec-websocket-key", "content-length"};
    const auto named = [&](std::string_view name) {
        return std::ranges::any_of(sent, [&](const auto& h) { return core::text::iequals(h.name, name); });
    };
    for (const auto& h : request.headers) {
        const auto name = core::text::trim(h.name);
        if (name.empty() || std::ranges::any_of(reserved, [&](auto r) { return core::text::iequals(name, r); }))
            continue;
        sent.push_back({std::string(name), h.value});
    }
    if (options.send_default_headers && !named("user-agent"))
        sent.push_back({"User-Agent", std::string(tavrel::user_agent)});
    if (jar && !named("cookie"))
        if (auto cookie = jar->cookie_header(cookie_url)) sent.push_back({"Cookie", std::move(*cookie)});
    for (const auto& h : sent) {
        if (!http::is_token(h.name))
            co_return fail(ErrorKind::invalid_request, fmt::format("Invalid header name '{}'", h.name));
        if (!http::is_field_value(h.value))
            co_return fail(ErrorKind::invalid_request, fmt::format("Invalid value for header '{}'", h.name));
    }
    std::vector<std::string> offered;
    for (const auto& h : sent)
        if (core::text::iequals(h.name, "sec-websocket-protocol"))
            for (auto& p : split_list(h.value)) offered.push_back(std::move(p));

    http::ResponseHead head;
    head.connection.remote_ip = connected->remote_addr;  // with its port, as a socket shows it
    head.tls = connected->tls;
    auto ws = std::make_unique<WsStream>(WsTransport(std::move(*connected->stream).release()));
    websocket::permessage_deflate no_deflate;
    ws->set_option(no_deflate);
    ws->read_message_max(ws_max_message_bytes);
    ws->write_buffer_bytes(ws_buffer_bytes);
    ws->auto_fragment(false);
    // The upgrade carries the listed headers: Beast writes its own five first, the rest follow.
    ws->set_option(websocket::stream_base::decorator([&sent](websocket::request_type& req) {
        req.erase(beast::http::field::user_agent);
        req.set(beast::http::field::host, sent[0].value);
        sent[4].value = std::string(req[beast::http::field::sec_websocket_key]);  // Beast's own key
        for (std::size_t i = 5; i < sent.size(); ++i) req.insert(sent[i].name, sent[i].value);
    }));

    const auto handshake_start = Clock::now();
    websocket::response_type answer;
    error_code ec;
    const auto target_text = u.path_and_query();
    if (options.timeout && options.timeout->count() > 0) {
        auto r = co_await (ws->async_handshake(answer, sent[0].value, target_text, use_tuple) ||
                           sleep_until(handshake_start + *options.timeout));
        if (r.index() == 1) co_return std::unexpected(http::timeout_error("WebSocket handshake", *options.timeout));
        ec = std::get<0>(std::get<0>(r));
    } else {
        std::tie(ec) = co_await ws->async_handshake(answer, sent[0].value, target_text, use_tuple);
    }
    if (ec) co_return std::unexpected(describe_handshake_error(ec, answer));
    const auto chosen = std::string(answer[beast::http::field::sec_websocket_protocol]);
    if (offered.empty() && !chosen.empty())
        co_return fail(ErrorKind::protocol,
                       "The server picked a subprotocol although none was asked for (Sec-WebSocket-Protocol).");
    if (!offered.empty() && chosen.empty())
        co_return fail(
            ErrorKind::protocol,
            "The server accepted none of the subprotocols asked for (Sec-WebSocket-Protocol). Remove them in "
            "Settings → Subprotocols, or ask for one the server speaks.");
    if (!offered.empty() && std::ranges::find(offered, chosen) == offered.end())
        co_return fail(ErrorKind::protocol, "The server picked a subprotocol that was not asked for.");

    WsConnection out;
    out.timing.ttfb_ms = millis(Clock::now() - handshake_start);
    std::vector<std::string> set_cookies;
    for (const auto& field : answer) {
        auto value = http::utf8::lossy(std::string_view(field.value().data(), field.value().size()));
        const auto name = std::string_view(field.name_string().data(), field.name_string().size());
        if (core::text::iequals(name, "set-cookie")) set_cookies.push_back(value);
        head.headers_size += name.size() + value.size() + 4;
        head.headers.push_back({http::canonical_header_name(name), std::move(value)});
    }
    if (jar) jar->store_response_cookies(cookie_url, set_cookies);
    head.status = static_cast<std::uint16_t>(answer.result_int());
    head.status_text = std::string(http::standard_reason(head.status));
    head.http_version = "HTTP/1.1";
    head.url = u.href();
    head.connection.method = "GET";
    head.connection.protocol = "HTTP/1.1";
    head.connection.request_headers = std::move(sent);
    head.connection.proxy = proxy_text;
    out.head = std::move(head);
    out.timing.dns_ms = millis(connected->timings.dns);
    out.timing.connect_ms = millis(connected->timings.connect);
    out.timing.tls_ms = millis(connected->timings.tls);
    out.timing.total_ms = millis(Clock::now() - start);

    auto commands = core::runtime::make_channel<workspace::WsOutgoing>();
    auto events = make_ws_event_channel();
    commands.receiver.stop_when(request.stop);
    asio::co_spawn(core::runtime::chained_strand(co_await asio::this_coro::executor),
                   run_ws_connection(std::move(ws), std::move(commands.receiver), std::move(events.sender)),
                   asio::detached);
    out.commands = std::move(commands.sender);
    out.events = std::move(events.receiver);
    co_return out;
}

}  // namespace tavrel::engine::live
