#include "servers/sse/sse_mock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "servers/core/connections.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/mock/exchange.hpp"
#include "servers/mock/mock_request.hpp"
#include "servers/mock/templates.hpp"

namespace tavrel::servers::sse {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;

std::string format_sse_event(std::string_view event, std::string_view data, std::string_view id) {
    auto one_line = [](std::string_view s) {
        std::string t(s);
        for (auto& c : t)
            if (c == '\r' || c == '\n') c = ' ';
        return t;
    };
    std::string out;
    if (!id.empty()) out += "id: " + one_line(id) + "\n";
    if (!event.empty()) out += "event: " + one_line(event) + "\n";
    std::string text;
    text.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        text.push_back(data[i] == '\r' ? '\n' : data[i]);
    }
    std::string_view rest = text;
    for (;;) {
        const auto nl = rest.find('\n');
        out += "data: ";
        out += rest.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    out += '\n';
    return out;
}

namespace {

struct Stream {
    std::uint64_t id = 0;
    std::string peer;
    mock::MockRequest request;
    std::optional<std::string> last_event_id;
    std::shared_ptr<http::BodyQueue> body;
    StopToken connection;
    std::shared_ptr<SseState> state;
};

http::Headers sse_head() { return {{"access-control-allow-origin", "*"}, {"cache-control", "no-cache"}}; }

std::string rendered_event(const workspace::SseEventTemplate& t, const Stream& s, const LiveDefinition& def,
                           std::string& data) {
    data = mock::render_mock_template(t.data, &s.request, def.variables);
    const auto id = mock::render_mock_template(t.id, &s.request, def.variables);
    return format_sse_event(t.event, data, id);
}

// Puts one chunk into the body, waiting for room; a client that left ends the stream.
core::Task<bool> send_chunk(std::shared_ptr<http::BodyQueue> body, std::optional<std::string>* end, std::string chunk) {
    const bool pushed = co_await body->push(std::move(chunk));
    if (pushed) co_return true;
    *end = "client disconnected";
    co_return false;
}

core::Task<void> run_sse_stream(Stream s) {
    auto& state = *s.state;
    const auto ex = co_await asio::this_coro::executor;
    auto wake = std::make_shared<core::runtime::Doorbell>();
    // The user's close cancels the stream's token, and so does the server's stop.
    auto entry = state.streams.register_connection(s.id, state.stop, wake);
    const auto& handle = entry.handle;
    const auto& own = handle.token;
    auto& queue = entry.queue;
    // Logged once the stream takes pushes: whoever sees the client open can send to it at once.
    state.events.connection_opened(s.id, s.peer);
    std::stop_callback on_own(own.token(), [wake] { wake->ring(); });
    std::stop_callback on_conn(s.connection.token(), [wake] { wake->ring(); });
    s.body->notify_abandon(wake);
    using Clock = std::chrono::steady_clock;
    std::size_t next_index = 0;
    if (s.last_event_id) {
        const auto def = state.definition->current();
        const auto& evs = def->server.sse.events;
        for (std::size_t i = 0; i < evs.size(); ++i) {
            if (!evs[i].id.empty() && evs[i].id == *s.last_event_id) {
                next_index = i + 1;
                break;
            }
        }
    }
    auto next_time = Clock::now();
    auto keepalive = Clock::now() + limits::sse_keepalive;
    std::optional<std::string> end;
    const auto retry = state.definition->current()->server.sse.retry_ms;
    if (retry != 0) {
        const bool sent = co_await send_chunk(s.body, &end, fmt::format("retry: {}\n\n", retry));
        (void)sent;  // a failed send has set the end reason
    }
    while (!end) {
        const auto def = state.definition->current();
        const auto& cfg = def->server.sse;
        const auto count = cfg.events.size();
        enum class Mode { send, close, idle } mode = Mode::idle;
        if (next_index < count) {
            mode = Mode::send;
        } else if (cfg.repeat && count != 0) {
            next_index = 0;
            mode = Mode::send;
        } else if (cfg.close_after_last && !cfg.repeat) {
            mode = Mode::close;
        }
        // One of what is ready now, looked at in an order drawn at random (none has priority).
        bool handled = false;
        for (const auto source : core::runtime::random_order(4)) {
            const auto now = Clock::now();
            if (source == 0) {
                if (!s.body->abandoned() && !s.connection.cancelled()) continue;
                end = "client disconnected";
            } else if (source == 1) {
                if (!own.cancelled() && queue.queued() == 0 && !queue.senders_gone()) continue;
                auto next = co_await handle.next_outgoing(queue);
                if (auto* pushed = std::get_if<PushedEvent>(&next)) {
                    const auto data = mock::render_mock_template(pushed->data, &s.request, def->variables);
                    const bool sent =
                        co_await send_chunk(s.body, &end, format_sse_event(pushed->event, data, pushed->id));
                    if (sent)
                        state.events.data(s.id, s.peer, TrafficDirection::out, data,
                                          pushed->event.empty() ? std::string("message") : pushed->event);
                } else {
                    end = "closed by you";
                }
            } else if (source == 2) {
                if (mode == Mode::idle || now < next_time) continue;
                if (mode == Mode::close) {
                    end = "stream ended after the last event";
                } else {
                    std::string data;
                    const auto& t = cfg.events[next_index];
                    auto block = rendered_event(t, s, *def, data);
                    if (co_await send_chunk(s.body, &end, std::move(block))) {
                        state.events.data(s.id, s.peer, TrafficDirection::out, data,
                                          t.event.empty() ? std::string("message") : t.event);
                        ++next_index;
                        if (cfg.interval_ms != 0) next_time = Clock::now() + limits::clamped_period_ms(cfg.interval_ms);
                        else if (next_index >= count && cfg.repeat) next_time = Clock::now() + limits::sse_repeat_pause;
                        else next_time = Clock::now();
                    }
                }
            } else {
                if (now < keepalive) continue;
                if (co_await send_chunk(s.body, &end, ":keepalive\n\n")) keepalive += limits::sse_keepalive;
            }
            handled = true;
            break;
        }
        if (handled) continue;
        auto deadline = keepalive;
        if (mode != Mode::idle) deadline = std::min(deadline, next_time);
        asio::steady_timer timer(ex, deadline);
        co_await (timer.async_wait(use_tuple) || wake->wait());
    }
    state.streams.unregister(s.id);
    const auto reason = state.stop.cancelled() ? std::string("server stopped") : *end;
    state.events.connection_closed(s.id, s.peer, reason);
    s.body->close();
}

}  // namespace

core::Task<http::ServiceResult> handle_sse_request(http::ServerRequest request, http::RequestContext context,
                                                   std::shared_ptr<SseState> state) {
    const std::string path = request.path();
    const std::string query = request.query();
    if (request.method != "GET") {
        state->events.info(fmt::format("{} {} from {} \u2192 405 (event streams are opened with GET)", request.method,
                                       path, context.peer));
        http::ServerResponse r;
        r.status = 405;
        r.headers = sse_head();
        r.headers.push_back({"allow", "GET"});
        r.body = "Event streams are opened with GET\n";
        co_return r;
    }
    std::optional<std::string> last_id;
    if (auto h = request.header("last-event-id")) {
        const auto t = core::text::trim(*h);
        if (http::is_visible_ascii(*h) && !t.empty()) last_id = std::string(t);
    }
    const auto def = state->definition->current();
    const auto& cfg = def->server.sse;
    if (cfg.close_after_last && !cfg.repeat && !cfg.events.empty() && !cfg.events.back().id.empty() && last_id &&
        *last_id == cfg.events.back().id) {
        state->events.info(fmt::format(
            "GET {} from {} \u2192 204 (the client has every event, so it stops reconnecting)", path, context.peer));
        http::ServerResponse r;
        r.status = 204;
        r.headers = sse_head();
        co_return r;
    }
    Stream s;
    s.id = state->events.next_connection_id();
    s.peer = context.peer;
    s.request.method = "GET";
    s.request.path = path;
    s.request.query = query;
    s.request.query_pairs = mock::parse_query_pairs(query);
    for (const auto& p : mock::header_pairs(request.headers)) s.request.headers.emplace_back(p.name, p.value);
    s.last_event_id = std::move(last_id);
    s.body = std::make_shared<http::BodyQueue>(limits::sse_body_chunks);
    s.connection = context.cancel;
    s.state = state;
    http::ServerResponse r;
    r.status = 200;
    r.headers = sse_head();
    r.headers.push_back({"content-type", "text/event-stream"});
    r.headers.push_back({"x-accel-buffering", "no"});
    r.stream = s.body;
    const auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, run_sse_stream(std::move(s)), asio::detached);
    co_return r;
}

http::Service sse_service(std::shared_ptr<SseState> state) {
    return [state](http::ServerRequest request, http::RequestContext context) {
        return handle_sse_request(std::move(request), std::move(context), state);
    };
}

std::expected<std::uint64_t, std::string> send_to_streams(SseState& state, std::optional<std::uint64_t> conn,
                                                          const workspace::OutgoingMessage& message) {
    PushedEvent e;
    switch (message.kind()) {
        case workspace::OutgoingKind::text: e.data = std::get<workspace::OutgoingText>(message.body).text; break;
        case workspace::OutgoingKind::event: {
            const auto& ev = std::get<workspace::OutgoingEvent>(message.body);
            e = PushedEvent{ev.event, ev.data, ev.id};
            break;
        }
        case workspace::OutgoingKind::binary:
            return std::unexpected("Event streams carry text: send an event or text instead of binary data");
        case workspace::OutgoingKind::emit:
            return std::unexpected("Event streams send events with data, not Socket.IO events");
    }
    return state.streams.send(conn, e);
}

void close_stream(SseState& state, std::uint64_t conn) { state.streams.close(conn); }

}  // namespace tavrel::servers::sse
