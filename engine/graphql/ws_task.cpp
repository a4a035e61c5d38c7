// The running subscription over WebSocket: the server's GraphQL messages become session events,
// pings are answered, and the subscription ends on the wire when the owner lets go or the server
// completes or rejects it. The task runs on the connection's strand and only waits for the
// owner's commands; the connection's events come to it through `divert_ws_events`.
#include <fmt/format.h>

#include <memory>

#include "core/runtime/channel.hpp"
#include "engine/graphql/subscription.hpp"
#include "engine/http/framing.hpp"

namespace tavrel::engine::graphql {

namespace {

std::string payload_text(const Json& message) {
    const auto it = message.find("payload");
    return it == message.end() ? std::string("null") : compact_json(*it);
}

// The running subscription. Its connection's events come straight from the connection's reading
// (on the connection's strand, which the command task shares), so a result goes from the socket
// to the session's events with no task in between.
struct Subscription {
    live::WsCommandSender ws_commands;
    live::CommandReceiver commands;
    live::EventSender events;
    bool legacy;
    bool ended = false;

    // Sends the one Closed and lets go of the connection (a close frame follows what is queued)
    // and of the owner's events; the session's commands are refused from now on.
    void close(std::string reason, bool by_client) {
        if (ended) return;
        ended = true;
        events.send(live::SessionClosed{std::move(reason), by_client});
        events = {};
        ws_commands = {};
        commands.close();
        commands.interrupt();
    }

    void on_connection_event(live::WsEvent event) {
        if (ended) return;
        if (auto* closed = std::get_if<live::WsClosed>(&event)) {
            close(describe_subscription_close(closed->code, closed->reason), closed->by_client);
            return;
        }
        if (auto* error = std::get_if<live::SessionError>(&event)) {
            events.send(std::move(*error));
            return;
        }
        const auto* message = std::get_if<http::WsMessage>(&event);
        if (!message || message->direction == http::Direction::sent) return;
        if (!message->text) {
            events.send(live::SessionError{"Ignored a binary message (GraphQL messages are text)"});
            return;
        }
        on_text(*message->text);
    }

    void on_text(const std::string& text) {
        auto parsed = parse_graphql_message(text);
        if (!parsed) {
            events.send(live::SessionError{parsed.error().message});
            return;
        }
        const auto type = message_type(*parsed);
        if (type == "ka" || type == "pong" || type == "connection_ack") return;
        if (type == "next" || type == "data") {
            events.send(http::Framer::encode_payload(http::Direction::received, payload_text(*parsed)));
            return;
        }
        if (type == "ping") {
            (void)send_json_text(ws_commands, build_graphql_pong(*parsed));
            return;
        }
        if (type == "error") {
            events.send(
                live::SessionError{fmt::format("The server rejected the subscription: {}", payload_text(*parsed))});
            stop_graphql_subscription(legacy, ws_commands);
            close("The subscription failed", false);
            return;
        }
        if (type == "complete") {
            (void)live::send_ws_message(ws_commands, workspace::WsClose{1000, std::nullopt});
            close("The server completed the subscription", false);
            return;
        }
        events.send(live::SessionInfo{fmt::format("Message \"{}\": {}", type, text), http::unix_millis_now()});
    }
};

}  // namespace

core::Task<void> run_graphql_ws_subscription(live::WsConnection connection, live::CommandReceiver commands,
                                             live::EventSender events, bool legacy) {
    auto s = std::make_shared<Subscription>(
        Subscription{std::move(connection.commands), std::move(commands), std::move(events), legacy});
    const bool running =
        live::divert_ws_events(connection, [s](live::WsEvent event) { s->on_connection_event(std::move(event)); });
    // A stop closes the connection and the commands together; whichever is seen first, the end
    // is this side's doing.
    if (!running) s->close(s->commands.stopped() ? "Unsubscribed" : "Connection closed", s->commands.stopped());
    for (;;) {
        std::optional<workspace::SocketOutgoing> command;
        const auto poll = s->commands.try_receive(command);
        if (s->ended) co_return;
        if (poll == live::CommandReceiver::Poll::closed) {
            stop_graphql_subscription(legacy, s->ws_commands);
            s->close("Unsubscribed", true);
            co_return;
        }
        if (poll == live::CommandReceiver::Poll::value) {
            s->events.send(live::SessionError{std::string(only_receives)});
            continue;
        }
        co_await s->commands.wait_ready();
    }
}

}  // namespace tavrel::engine::graphql
