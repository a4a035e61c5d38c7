#include "engine/mcp_sse/sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/http/send.hpp"
#include "engine/http/sse_parser.hpp"
#include "engine/socketio/packet.hpp"

namespace tavrel::engine::mcp_sse {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Kind = McpTransportEvent::Kind;

core::Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Appends chunks to `*out` until the body ends, fails or holds more than the brief limit.
core::Task<void> collect(http::BodyStream* body, std::string* out) {
    while (out->size() <= brief_body_chars) {
        auto chunk = co_await body->next_chunk();
        if (!chunk || !*chunk) co_return;
        *out += **chunk;
    }
}

}  // namespace

void deliver_messages(McpEventSender& incoming, Json value) {
    if (value.is_array()) {
        for (auto& element : value) incoming.send({Kind::message, std::move(element), {}});
    } else {
        incoming.send({Kind::message, std::move(value), {}});
    }
}

core::Task<http::Result<http::StreamingResponse>> McpHttp::send(http::TlsConfigCache& tls_cache,
                                                                http::ClientOptions options, http::CookieJar* jar,
                                                                core::http::Headers headers, std::string method,
                                                                std::string url, std::optional<Json> body) {
    http::EngineRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    const bool typed = std::any_of(headers.begin(), headers.end(), [](const core::http::Header& h) {
        return core::text::iequals(h.name, "content-type");
    });
    request.headers = std::move(headers);
    if (body) {
        if (!typed) request.headers.emplace_back("Content-Type", "application/json");
        request.body = std::make_shared<const std::string>(socketio::compact_json(*body));
    }
    co_return co_await http::open_with_timeout(std::move(request), tls_cache, std::move(options), jar);
}

core::Task<std::optional<std::string>> McpHttp::pump_events(http::BodyStream& body, McpEventSender incoming,
                                                            std::optional<EndpointSlot> endpoint) {
    http::SseParser parser;
    for (;;) {
        auto chunk = co_await body.next_chunk();
        if (!chunk) co_return chunk.error().message;
        if (!*chunk) co_return std::nullopt;  // the slot, if unused, closes with `endpoint`
        for (auto& event : parser.feed(**chunk)) {
            if (event.event == "endpoint") {
                if (endpoint) {
                    endpoint->send(std::move(event.data));
                    endpoint.reset();
                }
                continue;
            }
            // White space alone is no event; anything else is read as the server wrote it.
            if (text::is_blank(event.data)) continue;
            auto value = json::parse_json(event.data);
            if (!value) {
                incoming.send(McpTransportEvent{Kind::error,
                                                {},
                                                fmt::format("The server sent an event that isn't JSON: {}",
                                                            socketio::first_chars(event.data, event_excerpt_chars))});
                continue;
            }
            deliver_messages(incoming, std::move(*value));
        }
    }
}

core::Task<std::string> McpHttp::read_error_excerpt(std::unique_ptr<http::BodyStream> body) {
    std::string raw;
    co_await (collect(body.get(), &raw) || sleep_for(brief_body_wait));
    co_return std::string(text::trim(socketio::first_chars(raw, brief_body_chars)));
}

std::string http_status_line(const http::ResponseHead& head, std::string_view body) {
    const std::string_view reason = head.status_text.empty() ? http::standard_reason(head.status) : head.status_text;
    auto line = reason.empty() ? fmt::format("HTTP {}", head.status) : fmt::format("HTTP {} {}", head.status, reason);
    if (head.status == 401) return line + ": the server wants credentials (set them in the Auth tab)";
    if (!body.empty()) return fmt::format("{}: {}", line, body);
    return line;
}

std::optional<Json> jsonrpc_error_answer(const Json& message, std::string_view text) {
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || id->is_null() || !message.contains("method")) return std::nullopt;
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = *id;
    Json error = Json::object();
    error["code"] = transport_error_code;
    error["message"] = std::string(text);
    reply["error"] = std::move(error);
    return reply;
}

core::Task<void> McpSse::write_messages(SenderStart s) {
    for (;;) {
        auto message = co_await s.outgoing.receive();
        if (!message) {
            s.companion.request_stop();
            s.events.send({Kind::closed, {}, "Disconnected"});
            co_return;
        }
        auto answer = co_await McpHttp::send(*s.tls_cache, s.options, s.jar, s.headers, "POST", s.endpoint, *message);
        std::string report;
        if (!answer) {
            report = fmt::format("Couldn't reach the server: {}", answer.error().message);
        } else {
            const auto status = answer->head.status;
            if (status >= 200 && status <= 299) continue;  // the reply comes on the event stream
            auto body = co_await McpHttp::read_error_excerpt(std::move(answer->body));
            report = http_status_line(answer->head, body);
        }
        if (auto reply = jsonrpc_error_answer(*message, report)) s.events.send({Kind::message, std::move(*reply), {}});
        else s.events.send({Kind::error, {}, std::move(report)});
    }
}

}  // namespace tavrel::engine::mcp_sse
