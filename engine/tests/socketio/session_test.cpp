// The session task between hand-made channels: what it puts on the transport and what it reports
// for each thing the server or the owner does.
#include "engine/socketio/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/tests/wait_until.hpp"
#include "engine/tests/socketio/sio_test_support.hpp"

namespace tavrel::engine::socketio {
namespace {

using testing::next;
using testing::next_line;
using K = TransportEvent::Kind;

struct Harness {
    core::Runtime& rt = testing::shared_runtime();
    core::runtime::Sender<TransportEvent> server;  // what the transport hands the task
    FrameReceiver wire;                            // what the task puts on the transport
    std::optional<live::CommandSender> owner;      // the owner's command sender
    live::EventReceiver events;

    explicit Harness(std::string nsp, std::optional<std::vector<Json>> auto_ack = std::nullopt,
                     std::chrono::milliseconds window = std::chrono::minutes(10)) {
        auto frames = core::runtime::make_channel<EngineIoFrame>();
        auto in = core::runtime::make_channel<TransportEvent>();
        auto commands = core::runtime::make_channel<workspace::SocketOutgoing>();
        auto ev = live::make_event_channel();
        server = std::move(in.sender);
        wire = std::move(frames.receiver);
        owner = std::move(commands.sender);
        events = std::move(ev.receiver);
        SessionStart start{
            std::move(nsp),       std::move(auto_ack),         window, std::move(frames.sender), std::move(in.receiver),
            std::move(ev.sender), std::move(commands.receiver)};
        boost::asio::co_spawn(boost::asio::make_strand(rt.io()), run_socketio_session(std::move(start)),
                              boost::asio::detached);
    }
    void text(std::string t) { server.send({K::text, std::move(t)}); }
    void binary(std::string b) { server.send({K::binary, std::move(b)}); }
    void emit(workspace::SocketEmit e) { owner->send(workspace::SocketOutgoing{std::move(e)}); }
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return next_line(rt, events, limit);
    }
    std::string frame() {
        auto f = next(rt, wire);
        if (!f) return "<none>";
        return f->is_text() ? f->data : "binary:" + f->data;
    }
};

TEST(SocketIoSession, IncomingPacketsPingsAndTheirReports) {
    Harness h("/", std::vector<Json>{"ok"});
    struct Step {
        std::string in;
        std::vector<std::string> lines;   // events reported, in order
        std::vector<std::string> frames;  // frames put on the transport, in order
    };
    const Step steps[] = {
        {"2", {}, {"3"}},
        {"2probe", {}, {"3probe"}},
        {"3", {}, {}},
        {"6", {}, {}},
        {"42[\"news\",{\"a\":1}]", {"got news [{\"a\":1}]"}, {}},
        {"42[\"multi\", 1, \"two\",[3],{\"b\":null},-1.5,\"\\u00e9\"]",
         {"got multi [1,\"two\",[3],{\"b\":null},-1.5,\"\u00e9\"]"},
         {}},
        {"4213[\"news\"]",
         {"got news [] (asks for an acknowledgement (#13))", "sent - [\"ok\"] (acknowledgement of #13)"},
         {"4313[\"ok\"]"}},
        {"43/other,1[]", {}, {}},
        {"42/other,[\"news\",1]", {}, {}},
        {"429[\"tick\",0,\"payload\",true,null,-12]",
         {"got tick [0,\"payload\",true,null,-12] (asks for an acknowledgement (#9))",
          "sent - [\"ok\"] (acknowledgement of #9)"},
         {"439[\"ok\"]"}},
        {"437[\"fine\"]", {"got - [\"fine\"] (acknowledgement of #7)"}, {}},
        {"4x", {"error The server sent unknown packet type 'x'"}, {}},
        {"4", {"error The server sent an empty packet"}, {}},
        {"44{\"message\":\"not allowed\"}", {"error Connection error: {\"message\":\"not allowed\"}"}, {}},
        {"44", {"error Connection error: "}, {}},
        {"40{\"sid\":\"x\"}", {}, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.in);
        h.text(s.in);
        // A marker event after each step: everything before it belongs to the step.
        h.text("42[\"mark\"]");
        for (const auto& l : s.lines) EXPECT_EQ(h.line(), l);
        EXPECT_EQ(h.line(), "got mark []");
        for (const auto& f : s.frames) EXPECT_EQ(h.frame(), f);
    }
    h.text("41");
    EXPECT_EQ(h.line(), "closed The server disconnected this client");
    EXPECT_EQ(h.line(), "<none>");
}

TEST(SocketIoSession, BinaryEventsAreAssembledFromTheirAttachments) {
    Harness h("/");
    h.binary("stray");  // no packet waits for it
    h.text("451-[\"file\",{\"_placeholder\":true,\"num\":0}]");
    h.binary("hello");
    EXPECT_EQ(h.line(), "got file [{\"base64\":\"aGVsbG8=\",\"bytes\":5}]");

    // Two attachments: exactly 64 MiB pass, one byte more drops the event.
    const std::string half(std::size_t{32} << 20, 'x');
    h.text("452-[\"big\",{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]");
    h.binary(half);
    h.binary(half + "y");
    // Copying and encoding 64 MB takes seconds on a busy machine: these two lines may wait long.
    constexpr auto big = std::chrono::minutes(2);
    EXPECT_EQ(h.line(big), "error The server sent more than 64 MB of attachments for one event; it was dropped");
    h.text("462-5[{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0}]");
    h.binary(half);
    h.binary(half);
    const auto got = h.line(big);
    const auto tail = got.size() > 80 ? got.substr(got.size() - 80) : got;
    EXPECT_TRUE(got.starts_with("got - [{\"base64\":\"eHh4")) << got.substr(0, 80);
    EXPECT_TRUE(got.ends_with("\"bytes\":33554432}] (acknowledgement of #5)")) << tail;

    // A second binary packet replaces one still waiting, without a word.
    h.text("451-[\"first\",{\"_placeholder\":true,\"num\":0}]");
    h.text("451-[\"second\",{\"_placeholder\":true,\"num\":0}]");
    h.binary("2");
    EXPECT_EQ(h.line(), "got second [{\"base64\":\"Mg==\",\"bytes\":1}]");
}

TEST(SocketIoSession, EmitsFromTheOwner) {
    Harness h("/chat");
    h.emit({"chat", "[\"hi\",1]", std::nullopt, true});
    EXPECT_EQ(h.frame(), "42/chat,1[\"chat\",\"hi\",1]");
    EXPECT_EQ(h.line(), "sent chat [\"hi\",1] (asks for an acknowledgement (#1))");

    h.emit({"bad", "{nope", std::nullopt, true});  // uses id 2 all the same
    const auto bad = h.line();
    EXPECT_TRUE(bad.starts_with("error The arguments are not valid JSON: ")) << bad;

    h.emit({"up", "ignored", std::string("AAEC"), true});
    EXPECT_EQ(h.frame(), "451-/chat,3[\"up\",{\"_placeholder\":true,\"num\":0}]");
    EXPECT_EQ(h.frame(), std::string("binary:\x00\x01\x02", 10));
    EXPECT_EQ(h.line(), "sent up [{\"base64\":\"AAEC\",\"bytes\":3}] (asks for an acknowledgement (#3))");

    h.emit({"plain", "", std::nullopt, false});
    EXPECT_EQ(h.frame(), "42/chat,[\"plain\"]");
    EXPECT_EQ(h.line(), "sent plain []");

    h.owner->send(workspace::SocketOutgoing{workspace::SocketText{"x"}});
    EXPECT_EQ(h.line(), "error Socket.IO sends events: enter an event name");

    h.owner.reset();  // the owner lets go: DISCONNECT for the namespace, then the end
    EXPECT_EQ(h.frame(), "41/chat,");
    EXPECT_EQ(h.line(), "closed by client Disconnected");
    EXPECT_EQ(h.line(), "<none>");
}

TEST(SocketIoSession, HowTheSessionEnds) {
    struct Case {
        std::optional<TransportEvent> last;  // none: the transport's channel ends
        std::string line;
    };
    const Case cases[] = {
        {TransportEvent{K::text, "1"}, "closed The server closed the session"},
        {TransportEvent{K::closed, "code 1000 · bye"}, "closed Connection closed (code 1000 · bye)"},
        {std::nullopt, "closed Connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Harness h("/");
        h.server.send({K::send_failed, "Not sent: HTTP 500"});
        EXPECT_EQ(h.line(), "error Not sent: HTTP 500");
        if (c.last) h.server.send(*c.last);
        else h.server.reset();
        EXPECT_EQ(h.line(), c.line);
        EXPECT_EQ(h.line(), "<none>");
    }
    // Silence for a whole ping window; the window is shown in whole seconds.
    Harness quiet("/", std::nullopt, std::chrono::milliseconds(1500));
    EXPECT_EQ(quiet.line(), "closed The server stopped answering (no ping for 1 s)");
}

// An owner that takes no events holds the server back: the session takes nothing more from its
// transport while the owner's queue holds the bound, and goes on as the owner takes events, until
// every event has arrived, in order.
TEST(SocketIoSession, AnOwnerThatFallsBehindHoldsTheServerBackAndLosesNothing) {
    Harness h("/");
    const std::size_t n = 3 * live::session_event_bound.values;
    for (std::size_t i = 0; i < n; ++i) h.text(fmt::format("42[\"n\",{}]", i));
    ASSERT_TRUE(core::tests::wait_until([&] { return h.events.queued() >= live::session_event_bound.values; },
                                        std::chrono::seconds(30)))
        << h.events.queued() << " events queued";
    EXPECT_EQ(h.events.queued(), live::session_event_bound.values);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(h.line(), fmt::format("got n [{}]", i));
}

// While the owner holds the session back the server's frames wait unread, so that time is not
// silence: a session held past its ping window is still open once the owner takes everything,
// and answers the ping that waited behind the events, while a session that truly hears nothing for
// its (longer) window ends meanwhile. The ping is sent with the events, so how fast the owner then
// takes them does not matter.
TEST(SocketIoSession, TheSilenceWindowWaitsWhileTheOwnerHoldsTheSessionBack) {
    Harness held("/", std::nullopt, std::chrono::seconds(2));
    const std::size_t n = 2 * live::session_event_bound.values;
    for (std::size_t i = 0; i < n; ++i) held.text(fmt::format("42[\"n\",{}]", i));
    held.text("2");
    ASSERT_TRUE(core::tests::wait_until([&] { return held.events.queued() >= live::session_event_bound.values; },
                                        std::chrono::seconds(30)))
        << held.events.queued() << " events queued";
    Harness quiet("/", std::nullopt, std::chrono::seconds(3));
    EXPECT_EQ(quiet.line(), "closed The server stopped answering (no ping for 3 s)");
    EXPECT_EQ(held.events.queued(), live::session_event_bound.values);
    EXPECT_FALSE(held.server.closed());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(held.line(), fmt::format("got n [{}]", i));
    EXPECT_EQ(held.frame(), "3");
}

}  // namespace
}  // namespace tavrel::engine::socketio
