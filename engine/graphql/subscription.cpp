#include "engine/graphql/subscription.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/runtime/chained_strand.hpp"
#include "core/text/case.hpp"
#include "core/url/url.hpp"
#include "engine/http/framing.hpp"

namespace tavrel::engine::graphql {

namespace {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using http::ErrorKind;
using http::fail;

inline constexpr std::chrono::seconds default_ack_timeout{10};
inline constexpr std::size_t shown_bad_message_chars = 200;

struct TransportWords {
    std::string_view subprotocol, start_type, label;
};
TransportWords words_of(bool legacy) {
    if (legacy) return {"graphql-ws", "start", "subscriptions-transport-ws"};
    return {"graphql-transport-ws", "subscribe", "graphql-transport-ws"};
}

struct CloseMeaning {
    std::uint16_t code;
    std::string_view text;
};
constexpr std::array<CloseMeaning, 8> close_meanings{{
    {4400, "the server couldn't read a message"},
    {4401, "not authorized: the connection needs credentials"},
    {4403, "forbidden: check the connection params and auth"},
    {4406, "the server doesn't speak this subscription protocol; try the other WebSocket protocol"},
    {4408, "the server waited too long for the connection to start"},
    {4409, "a subscription with this id already runs"},
    {4429, "too many connection attempts"},
    {4500, "the server failed"},
}};

bool name_is(std::string_view name, std::string_view lower) { return core::text::iequals(name, lower); }

// Waits for "connection_ack", answering pings; the error ends the open.
core::Task<Result<void>> await_ack(live::WsConnection& connection, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        std::optional<live::WsEvent> event;
        const auto poll = connection.events.try_receive(event);
        if (poll == live::WsEventReceiver::Poll::closed) co_return fail(ErrorKind::io, "The connection closed");
        if (poll == live::WsEventReceiver::Poll::empty) {
            if (Clock::now() >= deadline)
                co_return std::unexpected(
                    http::timeout_error("Waiting for the server to accept the connection (connection_ack)", limit));
            co_await (connection.events.wait_ready() || sleep_until(deadline));
            continue;
        }
        if (const auto* closed = std::get_if<live::WsClosed>(&*event))
            co_return fail(ErrorKind::protocol, fmt::format("The server closed the connection before accepting it ({})",
                                                            describe_subscription_close(closed->code, closed->reason)));
        if (const auto* error = std::get_if<live::WsError>(&*event)) co_return fail(ErrorKind::io, error->message);
        const auto* message = std::get_if<http::WsMessage>(&*event);
        if (!message || !message->incoming || !message->text) continue;
        auto parsed = parse_graphql_message(*message->text);
        if (!parsed) co_return std::unexpected(parsed.error());
        const auto type = message_type(*parsed);
        if (type == "connection_ack") co_return Result<void>{};
        if (type == "connection_error") {
            const auto payload = parsed->contains("payload") ? compact_json((*parsed)["payload"]) : std::string("null");
            co_return fail(ErrorKind::protocol, fmt::format("The server refused the connection: {}", payload));
        }
        if (type == "ping")
            if (auto sent = send_json_text(connection.commands, build_graphql_pong(*parsed)); !sent)
                co_return std::unexpected(sent.error());
    }
}

// Passes a stop on to another stop source.
struct StopForward {
    std::stop_source to;
    void operator()() { to.request_stop(); }
};

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

core::Task<Result<live::SocketSession>> open_graphql_ws(GraphqlOpenRequest request, http::TlsConfigCache& tls_cache,
                                                        http::ClientOptions options) {
    const bool legacy = request.transport == workspace::GraphqlTransport::websocket_legacy;
    const auto words = words_of(legacy);
    Json operation;
    try {
        operation = Json::parse(request.request.body_view());
    } catch (const Json::exception& e) {
        co_return fail(ErrorKind::invalid_request,
                       fmt::format("The GraphQL operation is not valid JSON: {}", e.what()));
    }
    core::http::Headers headers;
    bool offers_protocol = false;
    for (auto& h : request.request.headers) {
        if (!is_not_content_type(h.name)) continue;
        offers_protocol = offers_protocol || name_is(h.name, "sec-websocket-protocol");
        headers.push_back(std::move(h));
    }
    if (!offers_protocol) headers.push_back({"Sec-WebSocket-Protocol", std::string(words.subprotocol)});

    const auto start = Clock::now();
    const auto ack_timeout = options.timeout.value_or(default_ack_timeout);
    // Until the subscription runs, a stop ends the connection at once. Once it runs, a stop ends
    // the session's commands only, and the subscription's task says goodbye on the wire ("complete"
    // and a close frame with 1000) before the connection goes.
    std::stop_source connection_stop;
    std::optional<std::stop_callback<StopForward>> opening_stop;
    opening_stop.emplace(request.stop, StopForward{connection_stop});
    // Built before the co_await: g++ 12 destroys a braced temporary of a co_await expression twice.
    live::WsConnectRequest ws_request{std::move(request.connect_url), std::move(headers), connection_stop.get_token()};
    auto connection =
        co_await live::ws_connect(std::move(ws_request), tls_cache, std::move(options), request.cookie_jar);
    if (!connection) co_return std::unexpected(connection.error());

    Json init = Json::object();
    init["type"] = "connection_init";
    if (request.connection_params) init["payload"] = *request.connection_params;
    if (auto sent = send_json_text(connection->commands, init); !sent) co_return std::unexpected(sent.error());
    if (auto acked = co_await await_ack(*connection, ack_timeout); !acked) co_return std::unexpected(acked.error());

    Json start_message = Json::object();
    start_message["id"] = "1";
    start_message["type"] = words.start_type;
    start_message["payload"] = operation;
    if (auto sent = send_json_text(connection->commands, start_message); !sent) co_return std::unexpected(sent.error());
    connection->timing.total_ms = millis_since(start);
    opening_stop.reset();

    auto start_state = start_session(fmt::format("GraphQL over WebSocket ({})", words.label), connection->head,
                                     connection->timing, operation, request.stop);
    // A strand that is not chained to the connection's: decoding the results (most of their cost)
    // runs beside the connection's reading instead of after it on the same thread.
    auto strand = core::runtime::unchained_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand,
                   run_graphql_ws_subscription(std::move(*connection), std::move(start_state.commands),
                                               std::move(start_state.events), legacy),
                   asio::detached);
    co_return std::move(start_state.session);
}

}  // namespace

core::Task<Result<live::SocketSession>> open_graphql_subscription(GraphqlOpenRequest request,
                                                                  http::TlsConfigCache& tls_cache,
                                                                  http::ClientOptions options) {
    request.request.url = request.connect_url;
    if (request.transport == workspace::GraphqlTransport::sse)
        co_return co_await open_graphql_sse(std::move(request), tls_cache, std::move(options));
    co_return co_await open_graphql_ws(std::move(request), tls_cache, std::move(options));
}

std::string describe_subscription_close(std::optional<std::uint16_t> code, std::string_view reason) {
    std::vector<std::string> parts;
    if (code) parts.push_back(fmt::format("code {}", *code));
    if (!reason.empty()) parts.emplace_back(reason);
    if (code)
        for (const auto& m : close_meanings)
            if (m.code == *code) parts.emplace_back(m.text);
    if (parts.empty()) return "no reason given";
    return fmt::format("{}", fmt::join(parts, " \u00b7 "));
}

Json build_graphql_pong(const Json& ping) {
    Json pong = Json::object();
    pong["type"] = "pong";
    if (ping.is_object() && ping.contains("payload")) pong["payload"] = ping["payload"];
    return pong;
}

Result<Json> parse_graphql_message(std::string_view text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return fail(ErrorKind::protocol, fmt::format("The server sent something that isn't a GraphQL message: {}",
                                                     first_chars(text, shown_bad_message_chars)));
    return parsed;
}

std::string message_type(const Json& message) {
    const auto it = message.find("type");
    if (it == message.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

Result<void> send_json_text(const live::WsSession& commands, const Json& value) {
    return live::WsSession::send(commands, workspace::WsText{compact_json(value)});
}

void stop_graphql_subscription(bool legacy, const live::WsSession& commands) {
    if (!legacy) {
        (void)send_json_text(commands, Json{{"id", "1"}, {"type", "complete"}});
    } else if (send_json_text(commands, Json{{"id", "1"}, {"type", "stop"}})) {
        (void)send_json_text(commands, Json{{"type", "connection_terminate"}});
    }
    (void)live::WsSession::send(commands, workspace::WsClose{1000, std::nullopt});
}

live::SessionMessage operation_echo(const Json& operation) {
    auto echo = live::session_message(http::Framer::encode_payload(http::Direction::sent, compact_json(operation)));
    echo.detail = "subscribe";
    return echo;
}

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

SessionStart start_session(std::string protocol, const http::ResponseHead& head, const http::Timing& timing,
                           const Json& operation, std::stop_token stop) {
    SessionStart s;
    s.session.protocol = std::move(protocol);
    s.session.remote_addr = live::peer_address(head);
    s.session.tls = head.tls;
    s.session.timing = timing;
    s.session.response_head = head;
    auto commands = core::runtime::make_channel<workspace::SocketOutgoing>();
    auto events = live::make_event_channel();
    commands.receiver.stop_when(std::move(stop));
    events.sender.send(operation_echo(operation));
    s.session.commands = std::move(commands.sender);
    s.session.events = std::move(events.receiver);
    s.commands = std::move(commands.receiver);
    s.events = std::move(events.sender);
    return s;
}

core::Task<void> sleep_until(std::chrono::steady_clock::time_point at) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The first `n` characters (code points) of a UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

bool is_not_content_type(std::string_view header_name) { return !name_is(header_name, "content-type"); }

}  // namespace tavrel::engine::graphql
