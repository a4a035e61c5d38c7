// Routes that let time pass on the wire: a Server-Sent Events stream, a WebSocket echo and a
// late answer. Every wait is a timer that the client's leaving cancels.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "testkit/limits.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Waits `ms`; false when the stop came first. A wait past what the clock can count (an event
// interval asked for in the billions of years) waits as long as the clock can count.
core::Task<bool> wait_ms(std::uint64_t ms, servers::StopToken stop) {
    if (ms == 0) co_return !stop.cancelled();
    using Clock = asio::steady_timer::clock_type;
    constexpr auto longest = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count());
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (ms >= longest) timer.expires_at(Clock::time_point::max());
    else timer.expires_after(std::chrono::milliseconds(ms));
    auto stopped = stop.wait();
    auto outcome = co_await (timer.async_wait(use_tuple) || std::move(stopped));
    co_return outcome.index() == 0 && !stop.cancelled();
}

std::string sse_event(std::uint64_t i) {
    if (i == 0) return ": welcome\nretry: 2000\nid: 0\ndata: {\"n\":0}\n\n";
    if (i % 2 == 1) return fmt::format("event: tick\nid: {}\ndata: line one {}\ndata: line two\n\n", i, i);
    return fmt::format("id: {}\ndata: {{\"n\":{}}}\n\n", i, i);
}

// One event stream: its length and pace, fixed when the answer starts, the wait between two
// events, and the number of the next event.
struct SseStream {
    std::uint64_t count = 0;
    std::uint64_t interval = 0;
    EventWait wait;
    std::uint64_t i = 0;
};

// The stream's next event, after the wait that comes before every event but the first; none at
// the end of the body, or when the client left during the wait.
core::Task<std::optional<std::string>> practice_sse_stream(SseStream& s, servers::StopToken gone) {
    if (s.i >= s.count) co_return std::nullopt;
    if (s.i > 0) {
        const bool waited = co_await s.wait(s.interval, gone);
        if (!waited) co_return std::nullopt;
    }
    std::optional<std::string> event = sse_event(s.i++);
    co_return event;
}

// Hands the events to the connection as it asks for them, so the wait before an event starts
// only once the connection is done with the event before it. The queue has room for one piece,
// and an empty piece puts nothing on the wire (neither HTTP version sends it): the first empty
// piece after an event is queued once the connection took the event, the second once the
// connection, having sent the event, came back for more.
core::Task<void> run_sse(std::shared_ptr<servers::http::BodyQueue> queue, SseStream stream) {
    // The queue's leaving wakes the wait between two events.
    servers::StopToken gone;
    auto bell = std::make_shared<core::runtime::Doorbell>();
    queue->notify_abandon(bell);
    auto watch = [](std::shared_ptr<core::runtime::Doorbell> b, servers::StopToken g) -> core::Task<void> {
        co_await b->wait();
        g.cancel();
    };
    auto watcher = watch(bell, gone);
    asio::co_spawn(co_await asio::this_coro::executor, std::move(watcher), asio::detached);
    for (;;) {
        auto event = co_await practice_sse_stream(stream, gone);
        if (!event) break;
        if (!co_await queue->push(std::move(*event))) break;
        if (!co_await queue->push(std::string())) break;
        if (!co_await queue->push(std::string())) break;
    }
    queue->close();
    bell->ring();  // ends the watcher
}

std::uint64_t query_number(const QueryMap& q, std::string_view name, std::uint64_t fallback) {
    auto it = q.find(name);
    if (it == q.end()) return fallback;
    return read_unsigned(it->second).value_or(fallback);
}

core::Task<void> practice_ws_echo(std::unique_ptr<servers::http::WebSocketConnection> ws) {
    co_await ws->write(false, "welcome");
    for (;;) {
        auto msg = co_await ws->read();
        using Kind = servers::http::WebSocketMessage::Kind;
        if (msg.kind == Kind::closed || msg.kind == Kind::failed) break;
        if (msg.kind == Kind::text && msg.data == "close") {
            co_await ws->close_now(4000, "bye");
            co_return;
        }
        auto sent = co_await ws->write(msg.kind == Kind::binary, std::move(msg.data));
        if (!sent) break;
    }
    ws->drop();
}

}  // namespace

core::Task<ServerResponse> practice_sse(PracticeCall& call) { return practice_sse_paced(call, wait_ms); }

core::Task<ServerResponse> practice_sse_paced(PracticeCall& call, EventWait wait) {
    const auto count = query_number(call.query, "count", 5);
    const auto interval = query_number(call.query, "interval", 100);
    auto queue = std::make_shared<servers::http::BodyQueue>(1);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, run_sse(queue, SseStream{count, interval, std::move(wait)}), asio::detached);
    ServerResponse r;
    r.headers.push_back({"content-type", "text/event-stream"});
    r.headers.push_back({"cache-control", "no-cache"});
    r.stream = std::move(queue);
    co_return r;
}

core::Task<ServerResponse> practice_ws(PracticeCall& call) {
    if (auto refused = websocket_upgrade_refusal(call)) co_return std::move(*refused);
    if (auto it = call.query.find("delay"); it != call.query.end())
        if (auto ms = read_unsigned(it->second))
            if (!co_await wait_ms(std::min(*ms, limits::longest_delay_ms), call.context.cancel))
                co_return empty_response(503);
    ServerResponse r;
    r.status = 101;
    // The first name of the offered list, when the header is visible ASCII and tabs throughout.
    if (auto offered = call.request.header("sec-websocket-protocol");
        offered && servers::http::is_visible_ascii(*offered)) {
        const auto first = core::text::trim(offered->substr(0, offered->find(',')));
        if (!first.empty()) r.headers.push_back({"sec-websocket-protocol", std::string(first)});
    }
    r.upgrade = [](std::unique_ptr<servers::http::WebSocketConnection> ws) { return practice_ws_echo(std::move(ws)); };
    co_return r;
}

core::Task<ServerResponse> practice_delay(PracticeCall& call) {
    const auto ms = call.number("ms");
    if (!co_await wait_ms(std::min(ms, limits::longest_delay_ms), call.context.cancel)) co_return empty_response(503);
    co_return json_text_response(200, fmt::format(R"({{"delayedMs":{}}})", ms));
}

}  // namespace tavrel::testkit
