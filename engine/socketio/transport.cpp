#include "engine/socketio/transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/runtime/chained_strand.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/http/send.hpp"

namespace tavrel::engine::socketio {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::ErrorKind;
using http::fail;
using Clock = std::chrono::steady_clock;
using Kind = TransportEvent::Kind;

constexpr std::size_t preview_chars_quoted = 80;
constexpr std::size_t refused_body_chars = 300;

std::atomic<std::uint64_t> poll_counter{0};

core::Task<void> sleep_for(Clock::duration d) { return sleep_until(Clock::now() + d); }

// One long-polling exchange, body read whole; the options' time-out bounds all of it.
struct PollAnswer {
    std::uint16_t status = 0;
    std::string body;
    http::ResponseHead head;
    http::Timing timing;
};

core::Task<Result<PollAnswer>> exchange_inner(http::EngineRequest request, http::TlsConfigCache* tls_cache,
                                              http::ClientOptions options, http::CookieJar* jar) {
    const auto limit = options.max_response_bytes;
    auto opened = co_await http::open_with_timeout(std::move(request), *tls_cache, std::move(options), jar);
    if (!opened) co_return std::unexpected(opened.error());
    PollAnswer out;
    out.status = opened->head.status;
    for (;;) {
        auto chunk = co_await opened->body->next_chunk();
        if (!chunk) co_return std::unexpected(chunk.error());
        if (!*chunk) break;
        if (out.body.size() + (*chunk)->size() > limit)
            co_return fail(ErrorKind::protocol, fmt::format("The server sent more than {} bytes in one answer", limit));
        out.body += **chunk;
    }
    out.head = std::move(opened->head);
    out.timing = opened->timing;
    co_return out;
}

core::Task<Result<PollAnswer>> poll_exchange(std::string method, url::Url target, core::http::Headers headers,
                                             std::string body, http::ClientOptions options,
                                             http::TlsConfigCache* tls_cache, http::CookieJar* jar) {
    http::EngineRequest request;
    request.method = std::move(method);
    request.url = with_query_pairs(std::move(target), {{"t", poll_token()}}).href();
    request.headers = std::move(headers);
    if (!body.empty()) request.body = std::make_shared<const std::string>(std::move(body));
    const auto timeout = options.timeout;
    if (!timeout) co_return co_await exchange_inner(std::move(request), tls_cache, std::move(options), jar);
    auto r = co_await (exchange_inner(std::move(request), tls_cache, std::move(options), jar) || sleep_for(*timeout));
    if (r.index() == 1) co_return std::unexpected(http::timeout_error("Request", *timeout));
    co_return std::move(std::get<0>(r));
}

// An Engine.IO 3 (Socket.IO 2) server does not refuse EIO=4: it answers the first poll with its
// own framing, each packet after its length and ":" ("97:0{...").
bool is_engineio3_payload(std::string_view body) {
    std::size_t digits = 0;
    while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9') ++digits;
    return digits > 0 && digits < body.size() && body[digits] == ':' && body.substr(digits + 1).starts_with('0');
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The transport's queue to the session holds what a session's event channel holds
// (live::session_event_bound): the transport reads no more from the server while it is full.
std::size_t transport_event_weight(const TransportEvent& event) { return event.data.size(); }
core::runtime::Channel<TransportEvent> make_transport_event_channel() {
    return core::runtime::make_channel<TransportEvent>(live::session_event_bound, &transport_event_weight);
}

TransportEvent event_of(EngineIoFrame frame) {
    return {frame.is_text() ? Kind::text : Kind::binary, std::move(frame.data)};
}

// Polls until the server closes, a poll fails, nobody listens or the writer lets go of `abort`.
core::Task<void> run_polling_reader(url::Url session_url, core::http::Headers headers, http::ClientOptions options,
                                    http::TlsConfigCache* tls_cache, http::CookieJar* jar,
                                    TransportEventSender incoming, core::runtime::Receiver<int> abort) {
    for (;;) {
        // A session that falls behind holds the server back: no poll while its queue is full.
        if (!incoming.has_room()) {
            auto waited = co_await (incoming.wait_room() || abort.wait_senders_gone());
            if (waited.index() == 1) co_return;
        }
        const auto started = Clock::now();
        auto r = co_await (poll_exchange("GET", session_url, headers, {}, options, tls_cache, jar) ||
                           abort.wait_senders_gone());
        if (r.index() == 1) co_return;
        auto& answer = std::get<0>(r);
        if (!answer) {
            incoming.send({Kind::closed, fmt::format("connection lost: {}", answer.error().message)});
            co_return;
        }
        const auto body = text::lossy_utf8(answer->body);
        if (!is_success(answer->status)) {
            incoming.send({Kind::closed, refused_session_error(answer->status, body).message});
            co_return;
        }
        auto frames = split_polling_payload(body);
        const auto pause = poll_pause(Clock::now() - started, frames);
        for (auto& frame : frames) {
            const bool close = frame.is_text() && frame.data.starts_with('1');
            if (!incoming.send(event_of(std::move(frame))) || close) co_return;
        }
        if (pause.count() > 0) {
            auto paused = co_await (sleep_for(pause) || abort.wait_senders_gone());
            if (paused.index() == 1) co_return;
        }
    }
}

// Posts what is queued, one batch at a time; when the frame channel ends, posts the close packet
// and then stops the reader by letting go of `abort`.
core::Task<void> run_polling_writer(url::Url session_url, core::http::Headers headers, http::ClientOptions options,
                                    http::TlsConfigCache* tls_cache, http::CookieJar* jar, FrameReceiver outgoing,
                                    TransportEventSender incoming, core::runtime::Sender<int> abort) {
    headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
    for (;;) {
        std::vector<EngineIoFrame> batch;
        auto first = co_await outgoing.receive();
        const bool final_batch = !first;
        if (final_batch) {
            batch.push_back(EngineIoFrame::text("1"));
        } else {
            batch.push_back(std::move(*first));
            for (std::optional<EngineIoFrame> more; outgoing.try_receive(more) == FrameReceiver::Poll::value;
                 more.reset())
                batch.push_back(std::move(*more));
        }
        auto answer = co_await poll_exchange("POST", session_url, headers, encode_polling_payload(batch), options,
                                             tls_cache, jar);
        if (final_batch) co_return;  // dropping `abort` stops the reader
        if (!answer) incoming.send({Kind::send_failed, fmt::format("Not sent: {}", answer.error().message)});
        else if (!is_success(answer->status))
            incoming.send({Kind::send_failed,
                           fmt::format("Not sent: {}",
                                       refused_session_error(answer->status, text::lossy_utf8(answer->body)).message)});
    }
}

// The first transport event, or none when the channel ended or the time passed (`timed_out`).
core::Task<std::optional<TransportEvent>> first_event(TransportEventReceiver& in, std::chrono::milliseconds limit,
                                                      bool& timed_out) {
    auto r = co_await (in.receive() || sleep_for(limit));
    timed_out = r.index() == 1;
    if (timed_out) co_return std::nullopt;
    co_return std::move(std::get<0>(r));
}

std::string closed_text(const live::WsClosed& c) {
    if (c.code && !c.reason.empty()) return fmt::format("code {} · {}", *c.code, c.reason);
    if (c.code) return fmt::format("code {}", *c.code);
    return c.reason.empty() ? std::string("connection closed") : c.reason;
}

core::Task<void> drain_ws_events(live::WsEventReceiver& events) {
    for (;;) {
        auto event = co_await events.receive();
        if (!event) co_return;
    }
}

}  // namespace

Result<EngineIoUrl> build_engineio_url(std::string_view input, std::string_view path) {
    const auto trimmed = text::trim(input);
    if (trimmed.empty()) return fail(ErrorKind::invalid_request, "URL is empty");
    const auto full = live::has_scheme(trimmed) ? std::string(trimmed) : fmt::format("http://{}", trimmed);
    auto parsed = url::parse(full);
    if (!parsed)
        return fail(ErrorKind::invalid_request,
                    fmt::format("Invalid URL '{}': {}", url::mask_password(trimmed), url::reason(parsed.error().code)));
    auto u = std::move(*parsed);
    if (u.scheme == "ws") u.scheme = "http";
    else if (u.scheme == "wss") u.scheme = "https";
    else if (u.scheme != "http" && u.scheme != "https")
        return fail(ErrorKind::invalid_request,
                    fmt::format("Unsupported scheme '{}' (use http, https, ws or wss)", u.scheme));
    if (!u.has_host() || u.host.empty())
        return fail(ErrorKind::invalid_request, fmt::format("URL '{}' has no host", url::mask_password(trimmed)));
    EngineIoUrl out;
    auto nsp = std::string_view(u.path);
    while (nsp.ends_with('/')) nsp.remove_suffix(1);
    out.namespace_ = nsp.empty() ? std::string("/") : std::string(nsp);
    auto p = text::trim(path);
    while (p.starts_with('/')) p.remove_prefix(1);
    while (p.ends_with('/')) p.remove_suffix(1);
    u.path = p.empty() ? std::string("/") : fmt::format("/{}/", p);
    u.fragment.reset();
    u.append_query_param("EIO", "4");
    out.url = std::move(u);
    return out;
}

url::Url with_query_pairs(url::Url u, const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [k, v] : pairs) u.append_query_param(k, v, url::Url::ParamEncoding::form);
    return u;
}

std::chrono::milliseconds poll_pause(std::chrono::nanoseconds took, const std::vector<EngineIoFrame>& frames) {
    if (took >= quick_poll) return std::chrono::milliseconds(0);
    for (const auto& f : frames)
        if (!f.is_text() || f.data != "6") return std::chrono::milliseconds(0);
    return quick_poll_pause;
}

core::Task<void> sleep_until(std::chrono::steady_clock::time_point t) {
    asio::steady_timer timer(co_await asio::this_coro::executor, t);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::string poll_token() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms =
        since.count() < 0
            ? std::uint64_t{0}
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    // The counter is added, not mixed in with an exclusive or, which gave one token twice when an
    // even count fell at the turn to an even millisecond.
    return fmt::format("{:x}", ms + poll_counter.fetch_add(1));
}

void send_socketio_packet(const FrameSender& out, SocketIoPacket packet) {
    for (auto& frame : sio_encode_packet(std::move(packet)))
        if (!out.send(std::move(frame))) return;
}

std::string quoted_preview(std::string_view text) {
    return fmt::format("\"{}\"", preview_chars(text, preview_chars_quoted));
}

http::EngineError refused_session_error(std::uint16_t status, std::string_view body) {
    const auto cut = first_chars(text::trim(body), refused_body_chars);
    if (cut.find("Unsupported protocol version") != std::string::npos)
        return {std::string(socketio2_message), ErrorKind::protocol};
    return {fmt::format("The server refused the Socket.IO session ({}): {}", status, cut), ErrorKind::protocol};
}

http::EngineError server_sent_error(std::string_view detail) {
    return {fmt::format("The server sent {}", detail), ErrorKind::protocol};
}

core::Task<void> run_websocket_pump(FrameReceiver frames_in, live::WsEventReceiver ws_events,
                                    live::WsSession ws_commands, TransportEventSender transport_events) {
    // Each pass takes one item from a source picked in a fresh random order; the task only waits
    // when neither had anything.
    for (bool idle = false;;) {
        // A session that falls behind holds the server back: the connection's events wait (and
        // so its reading) while the session's queue is full.
        const bool room = transport_events.has_room();
        if (idle && room) co_await (frames_in.wait_ready() || ws_events.wait_ready());
        else if (idle) co_await (frames_in.wait_ready() || transport_events.wait_room());
        idle = true;
        for (auto source : core::runtime::random_order<2>()) {
            if (source == 0) {
                std::optional<EngineIoFrame> frame;
                const auto poll = frames_in.try_receive(frame);
                if (poll == FrameReceiver::Poll::closed) {
                    (void)live::WsSession::send(ws_commands, workspace::WsClose{std::uint16_t{1000}, std::nullopt});
                    co_await (drain_ws_events(ws_events) || sleep_for(pump_close_drain));
                    co_return;
                }
                if (poll != FrameReceiver::Poll::value) continue;
                idle = false;
                if (frame->is_text())
                    (void)live::WsSession::send(ws_commands, workspace::WsText{std::move(frame->data)});
                else (void)live::WsSession::send(ws_commands, workspace::WsBinary{text::base64_encode(frame->data)});
                break;
            }
            if (!room) continue;
            std::optional<live::WsEvent> event;
            const auto poll = ws_events.try_receive(event);
            if (poll == live::WsEventReceiver::Poll::closed) {
                transport_events.send({Kind::closed, "connection closed"});
                co_return;
            }
            if (poll != live::WsEventReceiver::Poll::value) continue;
            idle = false;
            if (auto* m = std::get_if<http::WsMessage>(&*event)) {
                if (!m->incoming) break;
                // The message is ours: its text moves on to the session instead of being copied.
                if (m->kind == http::WsMessageKind::text)
                    transport_events.send({Kind::text, m->text ? std::move(*m->text) : std::string()});
                else if (m->kind == http::WsMessageKind::binary)
                    transport_events.send({Kind::binary, text::base64_decode(m->base64.value_or("")).value_or("")});
            } else if (const auto* c = std::get_if<live::WsClosed>(&*event)) {
                transport_events.send({Kind::closed, closed_text(*c)});
                co_return;
            } else if (const auto* e = std::get_if<live::WsError>(&*event)) {
                transport_events.send({Kind::send_failed, e->message});
            }
            break;
        }
    }
}

core::Task<std::pair<FrameSender, TransportEventReceiver>> spawn_websocket_pump(live::WsSession ws_commands,
                                                                                live::WsEventReceiver ws_events) {
    auto frames = core::runtime::make_channel<EngineIoFrame>();
    auto events = make_transport_event_channel();
    asio::co_spawn(core::runtime::chained_strand(co_await asio::this_coro::executor),
                   run_websocket_pump(std::move(frames.receiver), std::move(ws_events), std::move(ws_commands),
                                      std::move(events.sender)),
                   asio::detached);
    co_return std::pair{std::move(frames.sender), std::move(events.receiver)};
}

core::Task<Result<EngineIoTransport>> open_websocket_transport(TransportOpen open, http::TlsConfigCache& tls_cache) {
    live::WsConnectRequest request;
    request.url = with_query_pairs(open.url.url, {{"transport", "websocket"}}).href();
    request.headers = std::move(open.headers);
    auto options = std::move(open.options);
    options.timeout = open.timeout;
    auto connected = co_await live::ws_connect(std::move(request), tls_cache, std::move(options), open.jar);
    if (!connected) {
        if (connected.error().message.find("Unsupported protocol version") != std::string::npos)
            co_return std::unexpected(refused_session_error(400, connected.error().message));
        co_return std::unexpected(connected.error());
    }
    auto [outgoing, incoming] =
        co_await spawn_websocket_pump(std::move(connected->commands), std::move(connected->events));
    bool timed_out = false;
    auto first = co_await first_event(incoming, open.timeout, timed_out);
    if (timed_out)
        co_return std::unexpected(http::timeout_error("Waiting for the Socket.IO open packet", open.timeout));
    if (!first) co_return fail(ErrorKind::protocol, "The connection closed before a Socket.IO session opened");
    switch (first->kind) {
        case Kind::text: break;
        case Kind::binary:
            co_return fail(ErrorKind::protocol, "This isn't a Socket.IO server (it sent binary data first)");
        case Kind::send_failed: co_return fail(ErrorKind::io, std::move(first->data));
        case Kind::closed:
            co_return fail(
                ErrorKind::protocol,
                fmt::format("The server closed the connection before opening a Socket.IO session ({})", first->data));
    }
    if (!first->data.starts_with('0'))
        co_return fail(ErrorKind::protocol,
                       fmt::format("This isn't a Socket.IO server (it sent {})", quoted_preview(first->data)));
    auto parsed = parse_engineio_open(std::string_view(first->data).substr(1));
    if (!parsed) co_return std::unexpected(server_sent_error(parsed.error()));
    EngineIoTransport out;
    out.open = std::move(*parsed);
    out.head = std::move(connected->head);
    out.timing = connected->timing;
    out.outgoing = std::move(outgoing);
    out.incoming = std::move(incoming);
    out.label = "WebSocket";
    co_return out;
}

core::Task<Result<EngineIoTransport>> open_polling_transport(TransportOpen open, http::TlsConfigCache& tls_cache) {
    const auto polling_url = with_query_pairs(open.url.url, {{"transport", "polling"}});
    auto options = open.options;
    options.timeout = open.timeout;
    auto answer = co_await poll_exchange("GET", polling_url, open.headers, {}, options, &tls_cache, open.jar);
    if (!answer) co_return std::unexpected(answer.error());
    const auto body = text::lossy_utf8(answer->body);
    if (!is_success(answer->status)) co_return std::unexpected(refused_session_error(answer->status, body));
    if (is_engineio3_payload(body)) co_return fail(ErrorKind::protocol, std::string(socketio2_message));
    auto frames = split_polling_payload(body);
    if (frames.empty() || !frames[0].is_text() || !frames[0].data.starts_with('0'))
        co_return std::unexpected(refused_session_error(answer->status, body));
    auto parsed = parse_engineio_open(std::string_view(frames[0].data).substr(1));
    if (!parsed) co_return std::unexpected(server_sent_error(parsed.error()));
    const auto session_url = with_query_pairs(polling_url, {{"sid", parsed->sid}});

    auto incoming = make_transport_event_channel();
    for (std::size_t i = 1; i < frames.size(); ++i) incoming.sender.send(event_of(std::move(frames[i])));
    auto outgoing = core::runtime::make_channel<EngineIoFrame>();
    auto poll_options = open.options;
    poll_options.timeout = std::chrono::milliseconds(parsed->ping_interval_ms + parsed->ping_timeout_ms) + open.timeout;
    auto abort = core::runtime::make_channel<int>();
    const auto strand = core::runtime::chained_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand,
                   run_polling_reader(session_url, open.headers, poll_options, &tls_cache, open.jar, incoming.sender,
                                      std::move(abort.receiver)),
                   asio::detached);
    asio::co_spawn(strand,
                   run_polling_writer(session_url, open.headers, poll_options, &tls_cache, open.jar,
                                      std::move(outgoing.receiver), incoming.sender, std::move(abort.sender)),
                   asio::detached);
    EngineIoTransport out;
    out.open = std::move(*parsed);
    out.head = std::move(answer->head);
    out.timing = answer->timing;
    out.outgoing = std::move(outgoing.sender);
    out.incoming = std::move(incoming.receiver);
    out.label = "HTTP long-polling";
    co_return out;
}

}  // namespace tavrel::engine::socketio
