// What a Socket.IO session takes to send once it closes, however it closes and whichever
// transport carries it: the user's send that found the session open a moment before is refused
// as sent to a closed connection, never queued behind the close where no client reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "servers/core/limits.hpp"
#include "servers/socketio/sio_state.hpp"

namespace tavrel::servers::socketio {
namespace {

enum class Carrier { polling, websocket };

// Session #3, a child of `server_stop` as a running server's sessions are.
SessionPtr open_session(Carrier carrier, const StopToken& server_stop) {
    auto session = std::make_shared<SioSession>();
    session->conn_id = 3;
    session->cancel = server_stop.child();
    if (carrier == Carrier::websocket) session->ws = std::make_shared<WsOutbox>();
    std::lock_guard lock(session->namespaces_mutex);
    session->namespaces = {"/", "/admin"};
    return session;
}

// The texts of what waits for the client: the long-poll queue, or what the WebSocket has yet to
// write.
std::vector<std::string> waiting(SioSession& session) {
    std::vector<std::string> out;
    std::shared_ptr<WsOutbox> ws;
    {
        std::lock_guard lock(session.ws_mutex);
        ws = session.ws;
    }
    if (ws) {
        for (std::optional<EnginePacket> p; ws->poll(p) == WsOutbox::Poll::value; p.reset()) out.push_back(p->data);
        return out;
    }
    std::lock_guard lock(session.queue_mutex);
    for (const auto& p : session.queue) out.push_back(p.data);
    return out;
}

// "sent", or the refusal's text.
std::string shown(const std::expected<void, std::string>& sent) { return sent ? "sent" : sent.error(); }

SocketIoPacket chat_event() { return engine::socketio::sio_encode_event("/", "chat", {Json("late")}, std::nullopt); }

TEST(SocketIoSession, ASendAfterTheSessionClosedIsRefusedAsClosedAndQueuesNothing) {
    enum class Close { by_client, by_user, server_stop, transport_end };
    struct Case {
        std::string_view name;
        Close how;
        std::vector<std::string> queued;  // what waits for the client after the refused sends
    };
    const Case cases[] = {
        {"closed by the client", Close::by_client, {"42[\"early\"]"}},
        {"closed by you", Close::by_user, {"42[\"early\"]", "41", "41/admin,", "1"}},
        {"server stopped", Close::server_stop, {"42[\"early\"]"}},
        {"connection closed", Close::transport_end, {"42[\"early\"]"}},
    };
    for (const auto carrier : {Carrier::polling, Carrier::websocket}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} over {}", c.name, carrier == Carrier::polling ? "polling" : "websocket"));
            StopToken server_stop;
            auto session = open_session(carrier, server_stop);
            // Found open by the send's lookup.
            ASSERT_EQ(shown(session->send_packet(EnginePacket::text("42[\"early\"]"))), "sent");
            switch (c.how) {
                case Close::by_client: session->close("closed by the client"); break;
                case Close::by_user: session->disconnect_by_user(); break;
                case Close::server_stop: server_stop.cancel(); break;
                case Close::transport_end:
                    session->close("connection closed");
                    if (session->ws) session->ws->close();
                    break;
            }
            const std::string closed = "Connection #3 is closed";
            EXPECT_EQ(shown(session->send_packet(EnginePacket::text("42[\"late\"]"))), closed);
            EXPECT_EQ(shown(session->emit(chat_event())), closed);
            EXPECT_EQ(waiting(*session), c.queued);
            // The session task shuts it before it logs the close; that changes nothing more.
            session->shut();
            EXPECT_EQ(shown(session->send_packet(EnginePacket::text("2"))), closed);
        }
    }
}

TEST(SocketIoSession, AClientThatDoesNotReadTakes256PacketsAndIsRefusedThe257th) {
    for (const auto carrier : {Carrier::polling, Carrier::websocket}) {
        SCOPED_TRACE(carrier == Carrier::polling ? "polling" : "websocket");
        StopToken server_stop;
        auto session = open_session(carrier, server_stop);
        for (std::size_t i = 1; i < limits::socketio_waiting_packets; ++i)
            ASSERT_EQ(shown(session->send_packet(EnginePacket::text("2"))), "sent") << i;
        EXPECT_EQ(shown(session->emit(chat_event())), "sent");  // the 256th
        EXPECT_EQ(shown(session->emit(chat_event())),
                  "Not sent: client #3 is not reading (256 packets are still waiting)");
        // Closed, the same send gets the closed connection's text.
        session->close("closed by the client");
        EXPECT_EQ(shown(session->emit(chat_event())), "Connection #3 is closed");
        const auto queued = waiting(*session);
        ASSERT_EQ(queued.size(), limits::socketio_waiting_packets);
        EXPECT_EQ(queued.back(), "42[\"chat\",\"late\"]");
    }
}

}  // namespace
}  // namespace tavrel::servers::socketio
