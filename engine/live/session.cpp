#include "engine/live/session.hpp"

#include <fmt/format.h>

#include "core/url/url.hpp"

namespace tavrel::engine::live {

Result<void> SocketSession::send(const CommandSender& commands, workspace::SocketOutgoing message) {
    if (auto checked = outgoing_socket_payload(message); !checked) return std::unexpected(checked.error());
    if (!commands.send(std::move(message))) return http::fail(http::ErrorKind::io, "The connection is closed");
    return {};
}

std::string address_text(std::string_view ip, std::uint16_t port) {
    return ip.find(':') != std::string_view::npos ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

std::string peer_address(const http::ResponseHead& head) {
    const auto u = url::parse(head.url);
    if (u && (u->scheme == "ws" || u->scheme == "wss")) return head.connection.remote_ip;
    const auto port = u ? u->port.value_or(url::default_port(u->scheme).value_or(0)) : 0;
    return address_text(head.connection.remote_ip, port);
}

SessionMessage session_message(http::SocketMessage message) {
    return SessionMessage{.text = std::move(message.text),
                          .base64 = std::move(message.base64),
                          .peer = std::move(message.peer),
                          .topic = std::move(message.topic),
                          .detail = std::move(message.detail),
                          .size = message.size,
                          .timestamp = message.timestamp,
                          .incoming = message.direction == http::Direction::received};
}

std::size_t event_weight(const SessionEvent& event) {
    if (const auto* m = std::get_if<SessionMessage>(&event))
        return (m->text ? m->text->size() : 0) + (m->base64 ? m->base64->size() : 0);
    if (const auto* i = std::get_if<SessionInfo>(&event)) return i->text.size();
    if (const auto* e = std::get_if<SessionError>(&event)) return e->message.size();
    return std::get<SessionClosed>(event).reason.size();
}

core::runtime::Channel<SessionEvent> make_event_channel() {
    return core::runtime::make_channel<SessionEvent>(session_event_bound, &event_weight);
}

void set_peer(SessionEvent& event, std::string_view address) {
    if (auto* m = std::get_if<SessionMessage>(&event)) m->peer = std::string(address);
}

}  // namespace tavrel::engine::live
