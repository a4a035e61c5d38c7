#include "engine/mcp/http.hpp"

#include <atomic>
#include <mutex>
#include <stop_token>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/runtime/task_guard.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/socketio/packet.hpp"

namespace tavrel::engine::mcp {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::ErrorKind;

bool is_request(const Json& m) {
    if (!m.is_object() || !m.contains("method")) return false;
    const auto id = m.find("id");
    return id != m.end() && !id->is_null();
}

bool is_method(const Json& m, std::string_view method) {
    if (!m.is_object()) return false;
    const auto it = m.find("method");
    return it != m.end() && it->is_string() && it->get_ref<const std::string&>() == method;
}

// A failed exchange: an error answer for a request (its waiter fails with the text), else an
// error event carrying `event_text`.
void report(IncomingSender& incoming, const Json& message, const std::string& text, std::string event_text) {
    if (auto reply = mcp_sse::jsonrpc_error_answer(message, text)) incoming.send(message_event(std::move(*reply)));
    else incoming.send(text_event(EventKind::error, std::move(event_text)));
}

std::optional<std::string> first_header(const http::ResponseHead& head, std::string_view name) {
    for (const auto& h : head.headers)
        if (text::iequals(h.name, name)) return h.value;
    return std::nullopt;
}

core::Task<void> send_delete(McpHttpTarget target, core::http::Headers headers) {
    auto answer = co_await McpHttp::send(*target.tls_cache, target.options, target.jar, std::move(headers), "DELETE",
                                         target.url, std::nullopt);
    (void)answer;
}

// A task that marks its end, so the writer can forget finished posts.
core::Task<void> marking(core::Task<void> task, std::shared_ptr<std::atomic<bool>> done) {
    co_await std::move(task);
    done->store(true);
}

// Holds the event task of an HTTP+SSE connection so a stop request can end it.
struct EventTaskHolder {
    std::mutex mutex;
    core::TaskGuard guard;
    bool stopped = false;
    void set(core::TaskGuard g) {
        std::lock_guard lock(mutex);
        guard = std::move(g);
        if (stopped) guard.release();
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopped = true;
        guard.release();
    }
};

// Watches the writer's stop request and stops the event task then.
core::Task<void> stop_on_request(std::stop_token token, std::shared_ptr<EventTaskHolder> holder) {
    auto bell = core::runtime::make_channel<bool>();
    std::optional<core::runtime::Sender<bool>> keep(std::move(bell.sender));
    std::mutex m;
    std::stop_callback cb(token, [&] {
        std::lock_guard lock(m);
        keep.reset();
    });
    co_await bell.receiver.receive();
    holder->stop();
}

}  // namespace

bool is_event_stream(const http::ResponseHead& head) {
    auto type = first_header(head, "content-type");
    return type && text::ascii_lower(*type).find("text/event-stream") != std::string::npos;
}

bool is_fallback_status(std::string_view m) {
    return m.find("HTTP 400") != std::string::npos || m.find("HTTP 404") != std::string::npos ||
           m.find("HTTP 405") != std::string::npos;
}

// The GET stream of a Streamable HTTP connection, for what the server sends on its own.
core::Task<void> McpHttp::listen(McpHttpTarget target, std::shared_ptr<McpHttpHeaders> shared,
                                 IncomingSender incoming) {
    auto headers = shared->request_headers(target.headers);
    headers.emplace_back("Accept", "text/event-stream");
    auto answer = co_await McpHttp::send(*target.tls_cache, target.options, target.jar, std::move(headers), "GET",
                                         target.url, std::nullopt);
    if (!answer || answer->head.status < 200 || answer->head.status > 299 || !is_event_stream(answer->head)) co_return;
    if (auto failure = co_await McpHttp::pump_events(*answer->body, incoming, std::nullopt))
        incoming.send(text_event(EventKind::notice, fmt::format("The server's event stream ended: {}", *failure)));
}

core::Task<void> McpHttp::run(McpHttpTarget target, std::shared_ptr<McpHttpHeaders> shared, OutgoingReceiver outgoing,
                              IncomingSender incoming) {
    auto ex = co_await asio::this_coro::executor;
    core::TaskGuard listener;
    std::vector<std::pair<core::TaskGuard, std::shared_ptr<std::atomic<bool>>>> in_flight;
    for (;;) {
        auto message = co_await outgoing.receive();
        std::erase_if(in_flight, [](const auto& p) { return p.second->load(); });
        if (!message) break;
        if (is_method(*message, "notifications/initialized") && !listener.active())
            listener = core::TaskGuard::start(asio::make_strand(ex), McpHttp::listen(target, shared, incoming));
        if (is_request(*message)) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            in_flight.emplace_back(
                core::TaskGuard::start(
                    asio::make_strand(ex),
                    marking(McpStreamableHttp::post_message(std::move(*message), target, shared, incoming), done)),
                done);
            continue;
        }
        co_await McpStreamableHttp::post_message(std::move(*message), target, shared, incoming);
    }
    listener.release();
    in_flight.clear();
    if (shared->session_id())
        co_await (send_delete(target, shared->request_headers(target.headers)) || sleep_for(delete_wait));
    incoming.send(text_event(EventKind::closed, "Disconnected"));
}

core::Task<McpChannel> McpHttp::start(McpHttpTarget target) {
    auto shared = std::make_shared<McpHttpHeaders>();
    auto out = core::runtime::make_channel<Json>();
    auto in = core::runtime::make_channel<McpTransportEvent>();
    asio::co_spawn(co_await asio::this_coro::executor,
                   McpHttp::run(std::move(target), shared, std::move(out.receiver), std::move(in.sender)),
                   asio::detached);
    co_return McpChannel{std::move(out.sender), std::move(in.receiver), "Streamable HTTP", std::nullopt, shared};
}

core::Task<void> McpStreamableHttp::post_message(Json message, McpHttpTarget target,
                                                 std::shared_ptr<McpHttpHeaders> shared, IncomingSender incoming) {
    auto headers = shared->request_headers(target.headers);
    headers.emplace_back("Accept", "application/json, text/event-stream");
    const bool initialize = is_method(message, "initialize");
    auto answer = co_await McpHttp::send(*target.tls_cache, target.options, target.jar, std::move(headers), "POST",
                                         target.url, message);
    if (!answer) {
        auto text = fmt::format("Couldn't reach the server: {}", answer.error().message);
        report(incoming, message, text, text);
        co_return;
    }
    const auto& head = answer->head;
    if (initialize)
        if (auto id = first_header(head, "mcp-session-id")) shared->set_session_id(std::move(*id));
    if (head.status == 404 && !initialize && shared->session_id()) {
        incoming.send(text_event(EventKind::closed, "the server ended the session (HTTP 404)"));
        co_return;
    }
    if (head.status < 200 || head.status > 299) {
        auto excerpt = co_await McpHttp::read_error_excerpt(std::move(answer->body));
        auto text = mcp_sse::http_status_line(head, excerpt);
        report(incoming, message, text, fmt::format("The server refused a message: {}", text));
        co_return;
    }
    if (is_event_stream(head)) {
        if (auto failure = co_await McpHttp::pump_events(*answer->body, incoming, std::nullopt))
            report(incoming, message, *failure, *failure);
        co_return;
    }
    if (head.status == 202) co_return;
    std::string body;
    for (;;) {
        auto chunk = co_await answer->body->next_chunk();
        if (!chunk) {
            report(incoming, message, chunk.error().message, chunk.error().message);
            co_return;
        }
        if (!*chunk) break;
        body += **chunk;
        if (body.size() > json_answer_limit) {
            auto text = fmt::format("The server sent a message larger than {} MB", json_answer_limit >> 20);
            report(incoming, message, text, text);
            co_return;
        }
    }
    if (body.find_first_not_of(" \t\n\f\r") == std::string::npos) co_return;
    auto value = json::parse_json(body);
    if (!value) {
        auto text = fmt::format("The server's answer is not JSON: {}", value.error().text());
        report(incoming, message, text, text);
        co_return;
    }
    mcp_sse::deliver_messages(incoming, std::move(*value));
}

core::Task<void> McpSse::read_events(std::unique_ptr<http::BodyStream> body, IncomingSender incoming,
                                     mcp_sse::EndpointSlot endpoint) {
    auto failure = co_await McpHttp::pump_events(*body, incoming, std::move(endpoint));
    incoming.send(text_event(EventKind::closed, failure ? fmt::format("the event stream failed: {}", *failure)
                                                        : std::string("the server ended the event stream")));
}

core::Task<http::Result<McpChannel>> McpSse::open(McpHttpTarget target, std::chrono::milliseconds endpoint_wait) {
    auto headers = target.headers;
    headers.emplace_back("Accept", "text/event-stream");
    auto answer = co_await McpHttp::send(*target.tls_cache, target.options, target.jar, std::move(headers), "GET",
                                         target.url, std::nullopt);
    if (!answer) co_return std::unexpected(answer.error());
    if (answer->head.status < 200 || answer->head.status > 299 || !is_event_stream(answer->head)) {
        auto excerpt = co_await McpHttp::read_error_excerpt(std::move(answer->body));
        co_return http::fail(ErrorKind::protocol, fmt::format("The server didn't open an MCP event stream ({})",
                                                              mcp_sse::http_status_line(answer->head, excerpt)));
    }
    auto ex = co_await asio::this_coro::executor;
    auto in = core::runtime::make_channel<McpTransportEvent>();
    auto slot = core::runtime::make_channel<std::string>();
    auto holder = std::make_shared<EventTaskHolder>();
    holder->set(core::TaskGuard::start(asio::make_strand(ex),
                                       read_events(std::move(answer->body), in.sender, std::move(slot.sender))));

    asio::steady_timer timer(ex, endpoint_wait);
    auto got = co_await (slot.receiver.receive() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    std::optional<std::string> endpoint;
    if (got.index() == 0) endpoint = std::move(std::get<0>(got));
    if (!endpoint) {
        holder->stop();
        co_return http::fail(ErrorKind::protocol,
                             "The server's event stream didn't say where to send messages (no endpoint event)");
    }
    auto stream_url = url::parse(target.url);
    auto resolved = stream_url ? url::parse(text::trim(*endpoint), &*stream_url) : std::unexpected(stream_url.error());
    if (!resolved) {
        holder->stop();
        co_return http::fail(ErrorKind::protocol, fmt::format("The server's message endpoint '{}' is not a URL: {}",
                                                              *endpoint, resolved.error().detail));
    }
    const auto endpoint_url = resolved->href();
    if (resolved->origin() != stream_url->origin() || resolved->origin() == "null") {
        holder->stop();
        co_return http::fail(ErrorKind::protocol,
                             fmt::format("The server asked for messages to go to another site ({}); Tavrel only sends "
                                         "them to {}",
                                         endpoint_url, target.url));
    }

    auto out = core::runtime::make_channel<Json>();
    std::stop_source companion;
    asio::co_spawn(ex, stop_on_request(companion.get_token(), holder), asio::detached);
    mcp_sse::SenderStart start{target.options, target.tls_cache,        target.jar, endpoint_url,
                               target.headers, std::move(out.receiver), in.sender,  companion};
    asio::co_spawn(ex, mcp_sse::McpSse::write_messages(std::move(start)), asio::detached);
    in.sender.reset();
    co_return McpChannel{std::move(out.sender), std::move(in.receiver), "HTTP+SSE", std::nullopt, nullptr};
}

}  // namespace tavrel::engine::mcp
