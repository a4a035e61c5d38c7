#include "api/send/sse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/events/event.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/send.hpp"
#include "api/send/state.hpp"
#include "engine/http/request.hpp"
#include "engine/http/send.hpp"
#include "engine/http/sse_parser.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::send {

namespace {

namespace asio = boost::asio;
namespace http = engine::http;
using namespace asio::experimental::awaitable_operators;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void emit(const SseStream& s, Json inner) {
    if (s.events) s.events->emit(events::to_value(events::SseEvent{s.conn_id, std::move(inner)}));
}

Json message_event(const http::SseEvent& e) {
    Json j = Json::object();
    j["type"] = "message";
    j["event"] = e.event;
    j["data"] = e.data;
    j["id"] = e.id ? Json(*e.id) : Json(nullptr);
    j["retry"] = e.retry ? Json(*e.retry) : Json(nullptr);
    j["receivedAt"] = now_ms();
    return j;
}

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

core::Task<ApiResult> open_stream(std::shared_ptr<Api> api, params::StreamParams p, CancelToken token,
                                  std::uint64_t number) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto& st = api->send_state();
    const auto settings = api->settings_snapshot();
    auto scope = send_scope(*api, *ws);
    ws->meta = std::move(scope.meta);
    auto rendered = render_saved_request(*ws, settings.files_outside_workspace, scope.context, p.request, p.path);
    if (!rendered) co_return std::unexpected(rendered.error());
    auto options = client_options(settings, p.request.settings);
    if (!options) co_return std::unexpected(std::move(options.error()));
    if (rendered->challenge) options->challenge_responder = challenge_responder(*rendered->challenge);
    std::shared_ptr<http::CookieJar> jar;
    if (settings.cookie_jar) jar = st.cookie_jars.jar(workspace_key(*ws));

    auto raced = co_await (http::open_with_timeout(engine_request(*rendered), st.tls(), std::move(*options), jar.get()) ||
                           token.wait());
    if (raced.index() == 1) co_return std::unexpected(cancelled_error());
    auto opened = std::get<0>(std::move(raced));
    if (!opened) co_return std::unexpected(network_error(opened.error()));
    if (jar) {
        const auto key = workspace_key(*ws);
        if (auto text = st.cookie_jars.text_to_save(key, *jar, false))
            co_await st.in_history_order([jars = &st.cookie_jars, k = &key, t = &*text] { jars->write(*k, *t); });
    }

    const auto& head = opened->head;
    results::HandshakeResult handshake{result_head(head), opened->timing, rendered->unresolved};
    Json result = rec::to_value(handshake);

    SseStream stream{api->events_ptr(), st.sse,  p.conn_id, token, number, std::move(opened->body),
                     head.status >= 200 && head.status <= 299, is_event_stream(head.headers)};
    // Still on this call's strand: the reading task races chunks against the token there too.
    asio::co_spawn(co_await asio::this_coro::executor, sse_request_task(std::move(stream)), asio::detached);
    co_return result;
}

}  // namespace

bool is_event_stream(const http::Headers& headers) {
    for (const auto& [name, value] : headers)
        if (http::iequals(name, "content-type") && http::ascii_lower(value).find("text/event-stream") != std::string::npos)
            return true;
    return false;
}

core::Task<void> sse_request_task(SseStream s) {
    if (s.success && s.event_stream) {
        http::SseParser parser;
        for (;;) {
            auto chunk = co_await next_or_cancel(s.body.get(), s.token);
            if (!chunk) {
                emit(s, Json{{"type", "closed"}, {"reason", "Closed by you"}});
                break;
            }
            if (!*chunk) {
                emit(s, Json{{"type", "error"}, {"message", chunk->error().message}});
                emit(s, Json{{"type", "closed"}, {"reason", "Connection lost"}});
                break;
            }
            if (!**chunk) {
                emit(s, Json{{"type", "closed"}, {"reason", "Server closed the stream"}});
                break;
            }
            for (const auto& e : parser.feed(***chunk)) emit(s, message_event(e));
        }
    } else {
        std::string collected;
        while (collected.size() <= max_error_body_bytes) {
            auto chunk = co_await next_or_cancel(s.body.get(), s.token);
            if (!chunk || !*chunk || !**chunk) break;
            collected += ***chunk;
        }
        const auto body = error_body(collected);
        emit(s, Json{{"type", "error"},
                     {"message", s.success ? "Response is not an event stream (Content-Type is not "
                                             "text/event-stream). Body: " + body
                                           : "Server responded with an error. Body: " + body}});
        emit(s, Json{{"type", "closed"}, {"reason", "Stream ended"}});
    }
    s.body.reset();  // closes the connection
    s.registry->remove_own(s.conn_id, s.number);
}

core::Task<ApiResult> sse_connect(std::shared_ptr<Api> api, params::StreamParams params) {
    if (!api->workspace_snapshot()) co_return std::unexpected(ApiError::no_workspace());
    auto& st = api->send_state();
    CancelToken token;
    const auto number = st.next_number();
    const auto conn_id = params.conn_id;
    st.sse->add(conn_id, number, token);
    // On a strand of its own: the races against the token cancel the losing side from the
    // winner's completion, which must not run beside the loser on another thread.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto result = co_await asio::co_spawn(strand, open_stream(api, std::move(params), token, number),
                                          asio::use_awaitable);
    if (!result) st.sse->remove_own(conn_id, number);
    co_return result;
}

}  // namespace tavrel::api::send
