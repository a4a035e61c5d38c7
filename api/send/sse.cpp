#include "api/send/sse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/events/event.hpp"
#include "api/send/connect_log.hpp"
#include "api/send/first_of.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/sse_events.hpp"
#include "api/send/state.hpp"
#include "engine/http/framing.hpp"
#include "engine/http/request.hpp"
#include "engine/http/send.hpp"
#include "engine/http/sse_parser.hpp"
#include "engine/http/utf8.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavrel::api::send {

namespace {

namespace asio = boost::asio;
namespace http = engine::http;
using namespace asio::experimental::awaitable_operators;

void emit(const SseStream& s, const SseEventRecord& inner) {
    if (s.events) s.events->emit(events::SseEvent{s.conn_id, rec::hold(inner)});
}

void emit_closed(const SseStream& s, std::string reason) { emit(s, SseClosedEvent{std::move(reason)}); }

using Chunk = http::Result<std::optional<std::string>>;

// The next chunk, or none when the token was cancelled first.
core::Task<std::optional<Chunk>> next_or_cancel(http::BodyStream* body, CancelToken token) {
    auto r = co_await (body->next_chunk() || token.wait());
    if (r.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(r));
}

// The first 2,000 characters of the bytes as text, invalid sequences replaced.
std::string error_body(std::string_view bytes) {
    auto text = http::utf8::lossy(bytes);
    std::size_t chars = 0, end = 0;
    for (; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (chars == max_error_body_chars) break;
        ++chars;
    }
    text.resize(end);
    return text;
}

void add_default_header(http::Headers& headers, std::string_view name, std::string_view value) {
    for (const auto& h : headers)
        if (http::iequals(h.name, name)) return;
    headers.push_back({std::string(name), std::string(value)});
}

core::Task<std::expected<OpenedSse, ApiError>> open_in_workspace(
    std::shared_ptr<session::Core> api, workspace::Request request, std::optional<std::string> path, CancelToken token,
    std::shared_ptr<const http::HostApproval> host_hook = nullptr) {
    const auto started = std::chrono::steady_clock::now();
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto& st = api->send_state();
    // Work for an AI agent reads files only inside the workspace, and asks the hook before any host.
    const auto settings = api->settings_snapshot(host_hook != nullptr);
    auto scope = send_scope(*api, *ws);
    ws->meta = std::move(scope.meta);
    // The console entry of the attempt; `url` is none when nothing was resolved.
    auto log = [&](const std::optional<std::string>& url, const LiveConnectOutcome& outcome,
                   const http::EngineRequest* sent = nullptr) {
        (void)log_live_connect(*api, request, url, started, outcome, scope.redactions, ConsoleSource::user, sent);
    };
    auto rendered =
        render_saved_request(*ws, settings.files_outside_workspace, scope.context, request, path, nullptr, !host_hook);
    if (!rendered) {
        log(std::nullopt, ConnectFailed{rendered.error()});
        co_return std::unexpected(rendered.error());
    }
    OpenStep open_step{settings,     workspace::RequestKind::sse, request.settings,
                       request.name, std::move(host_hook),        scope.redactions};
    auto opening = prepare_open(api, *ws, std::move(open_step), &*rendered);
    auto ready = co_await std::move(opening);
    if (!ready) {
        log(std::nullopt, ConnectFailed{ready.error()});
        co_return std::unexpected(std::move(ready.error()));
    }
    auto options = std::optional(std::move(ready->options));
    auto jar = std::move(ready->jar);

    auto engine_req = engine_request(*rendered);
    add_default_header(engine_req.headers, "Accept", "text/event-stream");
    add_default_header(engine_req.headers, "Cache-Control", "no-cache");
    const auto sent = engine_req;
    auto raced = co_await (http::open_with_timeout(std::move(engine_req), st.tls(), std::move(*options), jar.get()) ||
                           token.wait());
    if (raced.index() == 1) co_return std::unexpected(cancelled_error());
    auto opened = std::get<0>(std::move(raced));
    if (!opened) {
        auto error = ApiError::network(opened.error());
        log(rendered->url, ConnectFailed{error}, &sent);
        co_return std::unexpected(std::move(error));
    }
    if (jar) {
        const auto key = workspace_key(*ws);
        if (auto text = st.cookie_jars.text_to_save(key, *jar, false))
            co_await st.in_history_order([jars = &st.cookie_jars, k = &key, t = &*text] { jars->write(*k, *t); });
    }
    log(rendered->url, ConnectExchange{opened->head}, &sent);
    co_return OpenedSse{std::move(opened->head), opened->timing, std::move(opened->body), rendered->unresolved};
}

core::Task<ApiResult> open_stream(std::shared_ptr<session::Core> api, params::StreamParams p, CancelToken token,
                                  std::uint64_t number) {
    auto opening = open_in_workspace(api, std::move(p.request), std::move(p.path), token);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(opened.error());
    const auto& head = opened->head;
    results::HandshakeResult handshake{result_head(head), opened->timing, opened->unresolved};
    Json result = rec::to_value(handshake);

    SseStream stream{api->events_ptr(),
                     api->send_state().sse,
                     p.conn_id,
                     token,
                     number,
                     std::move(opened->body),
                     head.status >= 200 && head.status <= 299,
                     is_event_stream(head.headers)};
    // Still on this call's strand: the reading task races chunks against the token there too.
    asio::co_spawn(co_await asio::this_coro::executor, sse_request_task(std::move(stream)), asio::detached);
    co_return result;
}

}  // namespace

SseMessage sse_event_name(const http::SseEvent& e) {
    return SseMessage{e.event.empty() ? std::string("message") : e.event, e.data, std::nullopt, std::nullopt};
}

SseEventRecord sse_message_record(const http::SseEvent& e, double timestamp) {
    auto message = sse_event_name(e);
    message.id = e.id;
    message.retry = e.retry;
    return SseMessageEvent{std::move(message), timestamp};
}

Json to_json(const SseEventRecord& e) { return rec::to_value(e); }

bool is_event_stream(const http::Headers& headers) {
    for (const auto& [name, value] : headers)
        if (http::iequals(name, "content-type") &&
            http::ascii_lower(value).find("text/event-stream") != std::string::npos)
            return true;
    return false;
}

core::Task<void> sse_request_task(SseStream s) {
    const char* reason = "Stream ended";
    if (s.success && s.event_stream) {
        http::SseParser parser;
        for (;;) {
            auto chunk = co_await next_or_cancel(s.body.get(), s.token);
            if (!chunk) {
                reason = "Closed by you";
                break;
            }
            if (!*chunk) {
                emit(s, SseErrorEvent{chunk->error().message});
                reason = "Connection lost";
                break;
            }
            if (!**chunk) {
                reason = "Server closed the stream";
                break;
            }
            // A line or an event's data past the parser's caps comes out cut, and the stream goes on.
            for (const auto& e : parser.feed(***chunk)) emit(s, sse_message_record(e, http::unix_millis_now()));
        }
    } else {
        std::string collected;
        while (collected.size() <= max_error_body_bytes) {
            auto chunk = co_await next_or_cancel(s.body.get(), s.token);
            if (!chunk || !*chunk || !**chunk) break;
            collected += ***chunk;
        }
        const auto body = error_body(collected);
        emit(s, SseErrorEvent{s.success ? "Response is not an event stream (Content-Type is not "
                                          "text/event-stream). Body: " +
                                              body
                                        : "Server responded with an error. Body: " + body});
    }
    emit_closed(s, reason);
    // Out of the registry after the one "closed"; an entry a newer connect put in place stays.
    s.registry->remove_own(s.conn_id, s.number);
    s.body.reset();  // closes the connection
}

core::Task<ApiResult> sse_connect(std::shared_ptr<session::Core> api, params::StreamParams params) {
    if (!api->workspace_snapshot()) co_return std::unexpected(ApiError::no_workspace());
    auto& st = api->send_state();
    CancelToken token;
    const auto number = st.next_number();
    const auto conn_id = params.conn_id;
    st.sse->add(conn_id, number, token);
    // On a strand of its own: the races against the token cancel the losing side from the
    // winner's completion, which must not run beside the loser on another thread.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto result =
        co_await asio::co_spawn(strand, open_stream(api, std::move(params), token, number), asio::use_awaitable);
    if (!result) st.sse->remove_own(conn_id, number);
    co_return result;
}

// ---- bounded reading

const char* sse_stop_name(SseStop s) {
    switch (s) {
        case SseStop::until_event: return "UntilEvent";
        case SseStop::max_events: return "MaxEvents";
        case SseStop::timeout: return "Timeout";
        case SseStop::ended: return "Ended";
        case SseStop::not_event_stream: return "NotEventStream";
    }
    return "Ended";
}

namespace {

// The "stream" argument as read; absent numbers take their defaults afterwards.
struct StreamArg {
    std::string until_event;
    std::optional<std::uint32_t> max_events;
    std::optional<std::uint64_t> timeout_ms;
    static constexpr std::string_view record_name = "StreamParams";
    // By position the optional counts stand too; the defaulted "untilEvent" before them may not.
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr std::size_t positional_first_needed = 1;
    static constexpr auto fields() {
        return std::tuple{rec::field("untilEvent", &StreamArg::until_event),
                          rec::field("maxEvents", &StreamArg::max_events),
                          rec::field("timeoutMs", &StreamArg::timeout_ms)};
    }
};

// The first `limit` characters of a UTF-8 text.
std::string cut_chars(std::string text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == limit) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

// Counts the event and keeps it while fewer than 1000 are kept (its data cut); the stop it
// brings, the awaited event checked before the count.
std::optional<SseStop> take_event(SseReadResult& out, http::SseEvent e, const AgentStreamParams& params) {
    ++out.seen;
    const bool until = !params.until_event.empty() && params.until_event == e.event;
    if (out.events.size() < max_kept_events) {
        e.data = cut_chars(std::move(e.data), max_event_data_chars);
        out.events.push_back(std::move(e));
    } else {
        ++out.not_kept;
    }
    if (until) return SseStop::until_event;
    if (params.max_events != 0 && out.seen >= params.max_events) return SseStop::max_events;
    return std::nullopt;
}

enum class Next : std::uint8_t { chunk, cancelled, deadline };
struct Raced {
    Next what = Next::chunk;
    std::optional<Chunk> chunk;
};

// The next chunk, the token's cancel or the deadline, whichever comes first; the three are
// started in a random order each time, so that none that is ready starves the others.
core::Task<Raced> next_within(http::BodyStream* body, CancelToken token, asio::steady_timer* deadline) {
    auto racing = first_of(random_start(), body->next_chunk(), token.wait(),
                           deadline->async_wait(asio::as_tuple(asio::use_awaitable)));
    auto r = co_await std::move(racing);
    if (r.index == 1) co_return Raced{Next::cancelled, std::nullopt};
    if (r.index == 2) co_return Raced{Next::deadline, std::nullopt};
    co_return Raced{Next::chunk, std::move(r.value)};
}

core::Task<std::expected<SseReadResult, ApiError>> read_batch(OpenedSse s, AgentStreamParams params,
                                                              std::chrono::steady_clock::time_point start,
                                                              CancelToken token) {
    SseReadResult out;
    out.head = s.head;
    out.timing = s.timing;
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_at(start + std::chrono::milliseconds(params.timeout_ms));
    const bool stream = s.head.status >= 200 && s.head.status <= 299 && is_event_stream(s.head.headers);
    if (!stream) {
        std::string collected;
        while (collected.size() <= max_not_stream_bytes) {
            auto racing = next_within(s.body.get(), token, &deadline);
            auto r = co_await std::move(racing);
            if (r.what != Next::chunk || !*r.chunk || !**r.chunk) break;
            collected += ***r.chunk;
        }
        if (collected.size() > max_not_stream_bytes) collected.resize(max_not_stream_bytes);
        out.body = http::utf8::lossy(collected);
        out.stopped_by = SseStop::not_event_stream;
    } else {
        http::SseParser parser;
        std::optional<SseStop> stop;
        while (!stop) {
            auto racing = next_within(s.body.get(), token, &deadline);
            auto r = co_await std::move(racing);
            if (r.what == Next::cancelled) co_return std::unexpected(cancelled_error());
            if (r.what == Next::deadline) {
                stop = SseStop::timeout;
                break;
            }
            if (!*r.chunk) {
                out.error = r.chunk->error().message;
                stop = SseStop::ended;
                break;
            }
            if (!**r.chunk) {
                stop = SseStop::ended;
                break;
            }
            // A line or an event's data past the parser's caps comes out cut, and reading goes on.
            for (auto& e : parser.feed(***r.chunk)) {
                stop = take_event(out, std::move(e), params);
                if (stop) break;  // events completed by the same chunk after a stop are dropped
            }
        }
        out.stopped_by = *stop;
    }
    s.body.reset();
    out.elapsed = std::chrono::steady_clock::now() - start;
    co_return out;
}

core::Task<std::expected<SseReadResult, ApiError>> read_subscription(OpenedSubscription sub, AgentStreamParams params,
                                                                     std::chrono::steady_clock::time_point start,
                                                                     CancelToken token) {
    if (!sub.events) co_return std::unexpected(ApiError::invalid_input(std::string(no_results_to_read)));
    SseReadResult out;
    if (sub.head) out.head = *sub.head;
    out.timing = sub.timing;
    asio::steady_timer deadline(co_await asio::this_coro::executor);
    deadline.expires_at(start + std::chrono::milliseconds(params.timeout_ms));
    std::optional<SseStop> stop;
    while (!stop) {
        // The next message, the cancel and the deadline, started in a random order each time.
        auto racing = first_of(random_start(), sub.events->receive(), token.wait(),
                               deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        auto got = co_await std::move(racing);
        if (got.index == 1) co_return std::unexpected(cancelled_error());
        if (got.index == 2) {
            stop = SseStop::timeout;
            break;
        }
        auto event = std::move(*got.value);
        if (!event || std::holds_alternative<engine::live::SessionClosed>(*event)) {
            // A cancel also ends the session, whose end may come in first: the cancel is the answer.
            if (token.cancelled()) co_return std::unexpected(cancelled_error());
            stop = SseStop::ended;
            break;
        }
        if (auto* m = std::get_if<engine::live::SessionMessage>(&*event)) {
            if (!m->incoming) continue;  // the echo of the operation
            http::SseEvent e;
            e.event = "next";
            e.data = std::move(m->text).value_or(std::move(m->base64).value_or(std::string()));
            stop = take_event(out, std::move(e), params);
        } else if (auto* error = std::get_if<engine::live::SessionError>(&*event)) {
            out.error = std::move(error->message);
        }
    }
    out.stopped_by = *stop;
    // Dropping the command sender unsubscribes; the session's task ends the connection.
    { auto unsubscribe = std::move(sub.commands); }
    out.elapsed = std::chrono::steady_clock::now() - start;
    co_return out;
}

}  // namespace

OpenedSubscription opened_subscription(engine::live::SocketSession session) {
    return OpenedSubscription{std::move(session.response_head), session.timing, std::move(session.commands),
                              std::move(session.events)};
}

core::Task<std::expected<SseReadResult, ApiError>> read_subscription_events(OpenedSubscription subscription,
                                                                            AgentStreamParams params,
                                                                            std::chrono::steady_clock::time_point start,
                                                                            CancelToken token) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        strand, read_subscription(std::move(subscription), std::move(params), start, token), asio::use_awaitable);
}

std::optional<std::expected<AgentStreamParams, std::string>> AgentStreamParams::from_args(const Json& args) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find("stream");
    if (it == args.end() || it->is_null()) return std::nullopt;
    auto read = rec::from_value<StreamArg>(*it);
    if (!read) return std::unexpected("stream: " + read.error().message);
    AgentStreamParams p;
    p.until_event = std::string(core::text::trim(read->until_event));
    if (read->max_events) p.max_events = *read->max_events;
    if (read->timeout_ms) p.timeout_ms = std::clamp<std::uint64_t>(*read->timeout_ms, 100, 120'000);
    return p;
}

core::Task<std::expected<OpenedSse, ApiError>> open_sse(std::shared_ptr<session::Core> api, workspace::Request request,
                                                        std::optional<std::string> path, CancelToken token,
                                                        std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        strand, open_in_workspace(std::move(api), std::move(request), std::move(path), token, std::move(host_hook)),
        asio::use_awaitable);
}

core::Task<std::expected<SseReadResult, ApiError>> read_sse_events(OpenedSse stream, AgentStreamParams params,
                                                                   std::chrono::steady_clock::time_point start,
                                                                   CancelToken token) {
    // A strand: the races cancel their losers from the winner's completion.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, read_batch(std::move(stream), std::move(params), start, token),
                                      asio::use_awaitable);
}

}  // namespace tavrel::api::send

TAVREL_RECORD_INSTANTIATE(tavrel::api::send::SseMessage)
TAVREL_RECORD_INSTANTIATE(tavrel::api::send::SseMessageEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::send::SseErrorEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::send::SseClosedEvent)
