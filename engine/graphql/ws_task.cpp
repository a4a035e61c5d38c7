// The running subscription over WebSocket: the server's GraphQL messages become session events,
// pings are answered, and the subscription ends on the wire when the owner lets go or the server
// completes or rejects it.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/runtime/channel.hpp"
#include "engine/graphql/subscription.hpp"
#include "engine/http/framing.hpp"

namespace tavrel::engine::graphql {

namespace {
using namespace boost::asio::experimental::awaitable_operators;

std::string payload_text(const Json& message) {
    const auto it = message.find("payload");
    return it == message.end() ? std::string("null") : compact_json(*it);
}

struct Subscription {
    live::WsConnection& connection;
    live::EventSender& events;
    bool legacy;

    void close(std::string reason, bool by_client) { events.send(live::SessionClosed{std::move(reason), by_client}); }

    // Handles one event of the connection; false once the subscription ended.
    bool on_connection_event(live::WsEvent event) {
        if (auto* closed = std::get_if<live::WsClosed>(&event)) {
            close(describe_subscription_close(closed->code, closed->reason), closed->by_client);
            return false;
        }
        if (auto* error = std::get_if<live::WsError>(&event)) {
            events.send(live::SessionError{std::move(error->message)});
            return true;
        }
        const auto* message = std::get_if<http::WsMessage>(&event);
        if (!message || !message->incoming) return true;
        if (!message->text) {
            events.send(live::SessionError{"Ignored a binary message (GraphQL messages are text)"});
            return true;
        }
        return on_text(*message->text);
    }

    bool on_text(const std::string& text) {
        auto parsed = parse_graphql_message(text);
        if (!parsed) {
            events.send(live::SessionError{parsed.error().message});
            return true;
        }
        const auto type = message_type(*parsed);
        if (type == "ka" || type == "pong" || type == "connection_ack") return true;
        if (type == "next" || type == "data") {
            events.send(
                live::session_message(http::Framer::encode_payload(http::Direction::received, payload_text(*parsed))));
            return true;
        }
        if (type == "ping") {
            (void)send_json_text(connection.commands, build_graphql_pong(*parsed));
            return true;
        }
        if (type == "error") {
            events.send(
                live::SessionError{fmt::format("The server rejected the subscription: {}", payload_text(*parsed))});
            stop_graphql_subscription(legacy, connection.commands);
            close("The subscription failed", false);
            return false;
        }
        if (type == "complete") {
            (void)live::WsSession::send(connection.commands, workspace::WsClose{1000, std::nullopt});
            close("The server completed the subscription", false);
            return false;
        }
        events.send(live::SessionInfo{fmt::format("Message \"{}\": {}", type, text), http::unix_millis_now()});
        return true;
    }
};

}  // namespace

core::Task<void> run_graphql_ws_subscription(live::WsConnection connection, live::CommandReceiver commands,
                                             live::EventSender events, bool legacy) {
    Subscription s{connection, events, legacy};
    // Each pass takes one item from a source picked in a fresh random order; the task only waits
    // when neither had anything.
    for (bool idle = false;;) {
        // An owner that falls behind holds the server back: the connection's events wait (and so
        // its reading) while the owner's queue is full.
        bool room = events.has_room();
        if (idle && room) co_await (commands.wait_ready() || connection.events.wait_ready());
        else if (idle) co_await (commands.wait_ready() || events.wait_room());
        if (idle) room = events.has_room();
        idle = true;
        for (auto source : core::runtime::random_order(2)) {
            if (source == 0) {
                std::optional<workspace::SocketOutgoing> command;
                const auto poll = commands.try_receive(command);
                if (poll == live::CommandReceiver::Poll::closed) {
                    stop_graphql_subscription(legacy, connection.commands);
                    s.close("Unsubscribed", true);
                    co_return;
                }
                if (poll == live::CommandReceiver::Poll::value) {
                    events.send(live::SessionError{std::string(only_receives)});
                    idle = false;
                    break;
                }
            } else {
                if (!room) continue;
                std::optional<live::WsEvent> event;
                const auto poll = connection.events.try_receive(event);
                if (poll == live::WsEventReceiver::Poll::closed) {
                    // A stop closes the connection and the commands together; whichever is seen
                    // first, the end is this side's doing.
                    if (commands.stopped()) s.close("Unsubscribed", true);
                    else s.close("Connection closed", false);
                    co_return;
                }
                if (poll == live::WsEventReceiver::Poll::value) {
                    if (!s.on_connection_event(std::move(*event))) co_return;
                    idle = false;
                    break;
                }
            }
        }
    }
}

}  // namespace tavrel::engine::graphql
