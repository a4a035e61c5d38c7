// What a Socket.IO session takes to send, whichever transport carries it: a closing session still
// queues (a long-poll may fetch it during the drain); the one refusal is that of a client that is
// not reading, when 256 packets wait or the WebSocket's channel is full or has ended.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "servers/core/limits.hpp"
#include "servers/socketio/ping_window.hpp"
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

TEST(SocketIoSession, AClosingSessionStillQueuesUntilItsWebSocketEnds) {
    enum class Close { by_client, by_user, server_stop, transport_end };
    struct Case {
        std::string_view name;
        Close how;
        bool refused;                     // the later sends
        std::vector<std::string> queued;  // what waits for the client after them
    };
    const std::string late = "42[\"late\"]", chat = "42[\"chat\",\"late\"]";
    const Case cases[] = {
        {"closed by the client", Close::by_client, false, {"42[\"early\"]", late, chat}},
        {"closed by you", Close::by_user, false, {"42[\"early\"]", "41", "41/admin,", "1", late, chat}},
        {"server stopped", Close::server_stop, false, {"42[\"early\"]", late, chat}},
        {"connection closed", Close::transport_end, true, {"42[\"early\"]"}},
    };
    for (const auto carrier : {Carrier::polling, Carrier::websocket}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} over {}", c.name, carrier == Carrier::polling ? "polling" : "websocket"));
            StopToken server_stop;
            auto session = open_session(carrier, server_stop);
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
            EXPECT_TRUE(session->cancel.cancelled());
            // Only a WebSocket that has ended refuses; a long-polling session has no channel to end.
            const bool refused = c.refused && carrier == Carrier::websocket;
            const std::string expected =
                refused ? "Not sent: client #3 is not reading (256 packets are still waiting)" : "sent";
            EXPECT_EQ(shown(session->send_packet(EnginePacket::text(late))), expected);
            EXPECT_EQ(shown(session->emit(chat_event())), expected);
            auto queued = c.queued;
            if (c.refused && !refused) queued = {"42[\"early\"]", late, chat};
            EXPECT_EQ(waiting(*session), queued);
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
        // Closing changes nothing: the queue is still full.
        session->close("closed by the client");
        EXPECT_EQ(shown(session->emit(chat_event())),
                  "Not sent: client #3 is not reading (256 packets are still waiting)");
        const auto queued = waiting(*session);
        ASSERT_EQ(queued.size(), limits::socketio_waiting_packets);
        EXPECT_EQ(queued.back(), "42[\"chat\",\"late\"]");
    }
}

// The ping clock stays on its grid from the session's start: a tick served late does not move
// the ticks after it, and a tick missed entirely is skipped, not sent twice.
TEST(SocketIoSession, ThePingClockKeepsItsGridWhenATickIsServedLate) {
    using std::chrono::milliseconds;
    using Point = std::chrono::steady_clock::time_point;
    const Point start{};
    const milliseconds every{25000};
    struct Case {
        milliseconds due, served, next;
    };
    for (const auto& c : std::vector<Case>{
             {milliseconds(25000), milliseconds(25000), milliseconds(50000)},
             {milliseconds(25000), milliseconds(25300), milliseconds(50000)},
             {milliseconds(50000), milliseconds(74999), milliseconds(75000)},
             {milliseconds(50000), milliseconds(75000), milliseconds(100000)},
             {milliseconds(25000), milliseconds(80000), milliseconds(100000)},
         }) {
        EXPECT_EQ(next_ping_tick(start + c.due, start + c.served, every) - start, c.next)
            << c.due.count() << " served at " << c.served.count();
    }
}

}  // namespace
}  // namespace tavrel::servers::socketio
