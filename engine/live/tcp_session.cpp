#include "engine/live/tcp_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <fmt/format.h>

#include "engine/http/transport_stream.hpp"
#include "engine/live/back_pressure.hpp"
#include "engine/live/limits.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::live {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::Clock;
using http::error_code;
using http::TransportStream;
using http::use_tuple;

// What both branches share; they run on one strand, so no lock.
struct Shared {
    EventSender events;
    TcpLimits limits;
    CommandReceiver* commands = nullptr;
    bool closed = false;
    core::runtime::Doorbell wake{};  // rung by the writing side as it ends, for a reading side held back
    // Sends the one Closed event; later calls do nothing. The command channel refuses sends
    // before the event goes out, so whoever sees Closed finds the connection closed.
    bool close(std::string reason, bool by_client) {
        if (closed) return false;
        closed = true;
        if (commands) commands->close();
        events.send(SessionClosed{std::move(reason), by_client});
        return true;
    }
};

bool is_end_of_stream(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

core::Task<void> read_branch(TransportStream& stream, Shared& shared, CommandReceiver& commands,
                             workspace::SocketOptions options) {
    http::Framer framer(options.framing, prefix_width(options.length_bytes));
    std::vector<char> buffer(tcp_read_buffer_bytes);
    for (;;) {
        auto [ec, n] = co_await stream.read_some(asio::buffer(buffer), std::nullopt);
        if (shared.closed) co_return;  // the writing side ended the connection
        if (is_end_of_stream(ec) || (!ec && n == 0)) {
            if (auto rest = framer.take_pending(); !rest.empty())
                shared.events.send(session_message(http::Framer::encode_payload(http::Direction::received, rest)));
            shared.close("Closed by server", false);
            break;
        }
        if (ec) {
            shared.close(fmt::format("Connection error: {}", ec.message()), false);
            break;
        }
        auto pushed = framer.push(std::string_view(buffer.data(), n));
        for (const auto& m : pushed.messages) {
            // An owner that falls behind holds the peer back: unread bytes stay with TCP.
            if (!shared.events.has_room()) {
                co_await wait_for_room(shared.events, shared.wake);
                if (shared.closed) co_return;
            }
            shared.events.send(session_message(http::Framer::encode_payload(http::Direction::received, m)));
        }
        if (pushed.error) {
            shared.close(pushed.error->message, true);
            break;
        }
    }
    commands.interrupt();  // wakes the writing side, which sees the connection closed
}

// Completes when the owner has dropped every sender (or a stop fired): sets the close deadline
// and waits for it. Returns at once when cancelled.
core::Task<void> close_watch(CommandReceiver& commands, std::optional<Clock::time_point>& deadline,
                             std::chrono::milliseconds grace) {
    if (!deadline) {
        co_await commands.wait_senders_gone();
        if (commands.stopped()) co_return;
        if (!commands.senders_gone()) co_return;  // cancelled: the write finished first
        deadline = Clock::now() + grace;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    co_await timer.async_wait(use_tuple);
}

enum class WriteEnd { written, failed, closing };

// Writes `bytes` in chunks, for as long as the peer takes to read them, unless the owner's close
// deadline passes first.
core::Task<std::pair<WriteEnd, error_code>> write_framed(TransportStream& stream, std::string_view bytes,
                                                         CommandReceiver& commands,
                                                         std::optional<Clock::time_point>& deadline, TcpLimits limits) {
    while (!bytes.empty()) {
        const auto chunk = bytes.substr(0, tcp_write_chunk_bytes);
        auto r = co_await (stream.write_all(asio::buffer(chunk.data(), chunk.size()), std::nullopt) ||
                           close_watch(commands, deadline, limits.close_grace));
        if (r.index() == 1) co_return std::pair{WriteEnd::closing, error_code{}};
        if (auto ec = std::get<0>(r)) co_return std::pair{WriteEnd::failed, ec};
        bytes.remove_prefix(chunk.size());
    }
    co_return std::pair{WriteEnd::written, error_code{}};
}

// Ends this side's writing, tried until `deadline`: on TLS the close notice first, so the peer
// sees a clean end rather than a cut, then a TCP half-close. The connection is reported closed by
// the client first: the owner ended it, whatever the peer does on reading the notice (a peer that
// closes in answer is not a close by the server), and the reading side takes any later end or
// cancel for the end it is. A notice still unwritten at the deadline is given up.
core::Task<void> shutdown_write(TransportStream& stream, Shared& shared, Clock::time_point deadline) {
    shared.close("Disconnected", true);
    if (stream.ssl()) {
        auto written = std::make_shared<core::runtime::Doorbell>();
        stream.start_close_notify([written] { written->ring(); });
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        auto r = co_await (written->wait() || timer.async_wait(use_tuple));
        if (r.index() == 1) {
            error_code ignored;
            stream.socket().cancel(ignored);
            co_await written->wait();  // the cancelled operation lets go of the stream
        }
    }
    error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

core::Task<void> write_branch(TransportStream& stream, Shared& shared, CommandReceiver& commands,
                              workspace::SocketOptions options) {
    std::optional<Clock::time_point> deadline;
    for (;;) {
        std::optional<workspace::SocketOutgoing> command;
        if (!deadline) {
            command = co_await commands.receive();
            if (shared.closed) break;
            if (commands.stopped()) {  // the connection's stop token: end at once
                shared.close("Disconnected", true);
                break;
            }
            if (!command) deadline = Clock::now() + shared.limits.close_grace;
        } else if (Clock::now() < *deadline && commands.try_receive(command) != CommandReceiver::Poll::value) {
            command.reset();
        }
        if (!command) {
            co_await shutdown_write(stream, shared, *deadline);
            shared.close("Disconnected", true);
            break;
        }
        auto payload = outgoing_socket_payload(*command);
        if (!payload) {
            shared.events.send(SessionError{payload.error().message});
            continue;
        }
        if (!*payload) {
            shared.events.send(SessionError{"Not supported on a TCP connection"});
            continue;
        }
        auto& [bytes, is_text] = **payload;
        std::string echo = bytes;
        if (is_text) echo += workspace::line_ending_bytes(options.line_ending);
        auto framed =
            http::Framer::encode(options.framing, options.length_bytes, options.line_ending, std::move(bytes), is_text);
        if (!framed) {
            shared.events.send(SessionError{framed.error()});
            continue;
        }
        const auto [end, ec] = co_await write_framed(stream, *framed, commands, deadline, shared.limits);
        if (shared.closed) break;
        switch (end) {
            case WriteEnd::written:
                shared.events.send(session_message(http::Framer::encode_payload(http::Direction::sent, echo)));
                continue;
            case WriteEnd::failed: shared.close(fmt::format("Send failed: {}", ec.message()), false); break;
            case WriteEnd::closing:
                if (commands.stopped()) {
                    shared.close("Disconnected", true);
                    break;
                }
                co_await shutdown_write(stream, shared, deadline.value_or(Clock::now()));
                shared.close("Disconnected", true);
                break;
        }
        break;
    }
    error_code ignored;
    stream.socket().cancel(ignored);  // wakes the reading side, which sees the connection closed
    shared.wake.ring();
}

}  // namespace

core::Task<void> run_tcp_connection(std::unique_ptr<http::TransportStream> stream, CommandReceiver commands,
                                    EventSender events, workspace::SocketOptions options, TcpLimits limits) {
    Shared shared{std::move(events), limits, &commands};
    co_await (read_branch(*stream, shared, commands, options) && write_branch(*stream, shared, commands, options));
    stream->close();
}

}  // namespace tavrel::engine::live
