#include "api/send/event_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "api/send/sse.hpp"
#include "core/text/case.hpp"
#include "engine/http/send.hpp"
#include "engine/http/timing.hpp"

namespace tavrel::api::send {

namespace http = engine::http;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

bool has_header(const http::Headers& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return text::iequals(h.name, name); });
}

core::Task<void> wait_until(Clock::time_point deadline) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

core::Task<http::Result<http::StreamingResponse>> open(http::EngineRequest request, http::TlsConfigCache* tls,
                                                       http::ClientOptions options, http::CookieJar* jar) {
    co_return co_await http::open_with_timeout(std::move(request), *tls, std::move(options), jar);
}

StreamStop stop_of(SseStop s) {
    switch (s) {
        case SseStop::until_event: return StreamStop::awaited_event;
        case SseStop::max_events: return StreamStop::enough_events;
        case SseStop::timeout: return StreamStop::time_limit;
        case SseStop::ended: return StreamStop::server_ended;
        case SseStop::not_event_stream: return StreamStop::not_event_stream;
    }
    return StreamStop::server_ended;
}

}  // namespace

void add_event_stream_headers(http::Headers& headers) {
    if (!has_header(headers, "accept")) headers.push_back({"Accept", "text/event-stream"});
    if (!has_header(headers, "cache-control")) headers.push_back({"Cache-Control", "no-cache"});
}

std::string event_stream_text(const std::vector<http::SseEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (e.event != "message") out += fmt::format("event: {}\n", e.event);
        if (e.id) out += fmt::format("id: {}\n", *e.id);
        std::string_view data = e.data;
        for (;;) {
            const auto nl = data.find('\n');
            out += fmt::format("data: {}\n", data.substr(0, nl));
            if (nl == std::string_view::npos) break;
            data.remove_prefix(nl + 1);
        }
        out += "\n";
    }
    return out;
}

core::Task<http::Result<http::HttpResponse>> read_event_stream(http::EngineRequest request, http::TlsConfigCache* tls,
                                                               http::ClientOptions options, http::CookieJar* jar,
                                                               workspace::StreamUntil until,
                                                               std::shared_ptr<std::vector<http::SseEvent>> events,
                                                               std::shared_ptr<std::optional<StreamStop>> stop) {
    const auto start = Clock::now();
    const auto wait_ms = std::clamp<std::uint64_t>(until.timeout_ms, 1, max_stream_wait_ms);
    const auto deadline = start + std::chrono::milliseconds(wait_ms);
    auto opened = co_await (open(std::move(request), tls, std::move(options), jar) || wait_until(deadline));
    if (opened.index() == 1) {
        // The stream's own time-out, told apart from the client's by `stop`.
        if (stop) *stop = StreamStop::time_limit;
        co_return http::fail(http::ErrorKind::timeout, fmt::format("No answer within {} ms", until.timeout_ms));
    }
    auto streaming = std::get<0>(std::move(opened));
    if (!streaming) co_return std::unexpected(std::move(streaming.error()));

    // The same bounded batch as every other reader of a stream: at most 1000 events kept, their
    // data cut, and of an answer that is no event stream only the start of its body.
    OpenedSse stream{std::move(streaming->head), streaming->timing, std::move(streaming->body), {}};
    AgentStreamParams limits{until.event, until.max_events, wait_ms};
    CancelToken token;
    auto reading = read_sse_events(std::move(stream), std::move(limits), start, token);
    auto read = co_await std::move(reading);
    token.cancel();
    if (!read) {
        if (read.error().network_kind == NetworkKind::cancelled) co_return std::unexpected(http::cancelled_error());
        co_return http::fail(http::ErrorKind::io, read.error().message);
    }

    // A stream whose connection failed did not end: the run reports the failure, not an end.
    if (read->error) co_return http::fail(http::ErrorKind::io, *read->error);

    const bool is_stream = read->stopped_by != SseStop::not_event_stream;
    for (auto& e : read->events) events->push_back(std::move(e));
    if (stop) *stop = stop_of(read->stopped_by);

    http::HttpResponse out;
    out.head = std::move(read->head);
    out.timing = read->timing;
    out.body = is_stream ? event_stream_text(*events) : read->body.value_or(std::string());
    out.wire_size = out.body.size();
    out.timing.total_ms = http::timing_ms(read->elapsed);
    co_return out;
}

}  // namespace tavrel::api::send
