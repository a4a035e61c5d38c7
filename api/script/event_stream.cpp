#include "api/script/event_stream.hpp"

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

namespace tavrel::api::script {

namespace http = engine::http;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

bool has_header(const workspace::Request& r, std::string_view name) {
    return std::ranges::any_of(r.headers, [&](const auto& h) { return h.enabled && text::iequals(h.key, name); });
}

core::Task<void> wait_until(Clock::time_point deadline) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

core::Task<http::Result<http::StreamingResponse>> open(http::EngineRequest request, http::TlsConfigCache* tls,
                                                       http::ClientOptions options, http::CookieJar* jar) {
    co_return co_await http::open_with_timeout(std::move(request), *tls, std::move(options), jar);
}

core::Task<http::Result<std::optional<std::string>>> next(http::BodyStream* body) {
    co_return co_await body->next_chunk();
}

}  // namespace

void add_event_stream_headers(workspace::Request& request) {
    if (!has_header(request, "accept")) request.headers.push_back({"Accept", "text/event-stream", true, {}});
    if (!has_header(request, "cache-control")) request.headers.push_back({"Cache-Control", "no-cache", true, {}});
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
    if (opened.index() == 1)
        co_return http::fail(http::ErrorKind::timeout, fmt::format("No answer within {} ms", until.timeout_ms));
    auto streaming = std::get<0>(std::move(opened));
    if (!streaming) co_return std::unexpected(std::move(streaming.error()));

    const bool is_stream = send::is_event_stream(streaming->head.headers);
    std::string raw;
    http::SseParser parser;
    std::optional<StreamStop> why;
    while (!why) {
        auto got = co_await (next(streaming->body.get()) || wait_until(deadline));
        if (got.index() == 1) {  // the time is up: what came so far is the answer
            why = StreamStop::time_limit;
            break;
        }
        auto chunk = std::get<0>(std::move(got));
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk) {
            why = StreamStop::server_ended;
            break;
        }
        if (!is_stream) {
            raw += **chunk;
            continue;
        }
        for (auto& e : parser.feed(**chunk)) {
            const bool named = !until.event.empty() && e.event == until.event;
            events->push_back(std::move(e));
            if (named) why = StreamStop::awaited_event;
            else if (events->size() >= until.max_events) why = StreamStop::enough_events;
            if (why) break;
        }
    }
    streaming->body.reset();  // closes the connection
    if (stop) *stop = is_stream ? *why : StreamStop::not_event_stream;

    http::HttpResponse out;
    out.head = std::move(streaming->head);
    out.timing = streaming->timing;
    out.body = is_stream ? event_stream_text(*events) : std::move(raw);
    out.wire_size = out.body.size();
    out.timing.total_ms = http::timing_ms(Clock::now() - start);
    co_return out;
}

}  // namespace tavrel::api::script
