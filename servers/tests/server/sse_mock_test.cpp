// The Server-Sent Events mock against the eventsource package (retry, Last-Event-ID resume, the
// 204 that stops reconnecting) and curl, and the commands that push events to open streams.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <thread>

#include "core/text/case.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/child.hpp"

namespace tavrel::servers {
namespace {

using testing::command;
using testing::MockPeer;
using testing::peers_dir;
using testing::run;

workspace::Server sse_server(std::vector<workspace::SseEventTemplate> events) {
    workspace::Server s;
    s.name = "events";
    s.kind = workspace::ServerKind::sse;
    s.host = "127.0.0.1";
    s.sse.events = std::move(events);
    return s;
}

workspace::SseEventTemplate ev(std::string event, std::string data, std::string id) {
    workspace::SseEventTemplate t;
    t.event = std::move(event);
    t.data = std::move(data);
    t.id = std::move(id);
    return t;
}

std::string curl_stream(const std::string& url, std::string_view extra = "") {
    return fmt::format("curl -s -N --max-time 20 {} '{}'", extra, url);
}

TEST(SseMock, EventSourceGetsEveryEventThenReconnectsAndStopsOnThe204) {
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(peers_dir() / "node_modules" / "eventsource"))
        GTEST_SKIP() << "node or the eventsource package is missing (scripts/bootstrap installs it)";
    auto def = sse_server({ev("", "hello {{request.query.user}}", "1"), ev("tick", "two", "2"), ev("", "three", "3")});
    def.sse.close_after_last = true;
    def.sse.retry_ms = 50;
    MockPeer peer;
    peer.start_or_fail(def);
    const auto out = run(fmt::format("cd '{}' && timeout 20 '{}' sse_client.mjs '{}/stream?user=ann' 10",
                                     peers_dir().string(), node, peer.url()));
    EXPECT_EQ(out.text,
              "{\"type\":\"message\",\"data\":\"hello ann\",\"id\":\"1\"}\n"
              "{\"type\":\"tick\",\"data\":\"two\",\"id\":\"2\"}\n"
              "{\"type\":\"message\",\"data\":\"three\",\"id\":\"3\"}\n"
              "{\"reconnecting\":true}\n"
              "{\"closed\":\"by the server\"}\n");
    const auto info = peer.wait_for(TrafficKind::info, 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].summary.starts_with("GET /stream from 127.0.0.1:")) << info[0].summary;
    EXPECT_TRUE(info[0].summary.ends_with("\u2192 204 (the client has every event, so it stops reconnecting)"));
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: stream ended after the last event");
    const auto data = peer.wait_for(TrafficKind::data, 3);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].text, "hello ann");
    EXPECT_EQ(data[0].summary, "message");
    EXPECT_EQ(data[1].summary, "tick");
    EXPECT_EQ(data[0].conn, 1u);
    const auto stats = peer.server().stats();
    EXPECT_EQ(stats.connections_total, 1u);
    EXPECT_EQ(stats.connections_open, 0u);
}

TEST(SseMock, LastEventIdResumesAfterThatEvent) {
    struct Case {
        std::string_view last_id;  // "" sends none
        std::string_view expected;
    };
    const Case cases[] = {
        {"", "retry: 3000\n\nid: 1\ndata: a\n\nid: 2\ndata: b\n\nid: 3\ndata: c\n\n"},
        {"1", "retry: 3000\n\nid: 2\ndata: b\n\nid: 3\ndata: c\n\n"},
        {" 2 ", "retry: 3000\n\nid: 3\ndata: c\n\n"},
        {"9", "retry: 3000\n\nid: 1\ndata: a\n\nid: 2\ndata: b\n\nid: 3\ndata: c\n\n"},
        {"3", ""},  // the 204: no stream at all
    };
    auto def = sse_server({ev("", "a", "1"), ev("", "b", "2"), ev("", "c", "3")});
    def.sse.close_after_last = true;
    def.sse.retry_ms = 3000;
    MockPeer peer;
    peer.start_or_fail(def);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_id);
        const auto header = c.last_id.empty() ? std::string() : fmt::format("-H 'Last-Event-ID: {}'", c.last_id);
        EXPECT_EQ(run(curl_stream(peer.url() + "/", header)).text, c.expected);
    }
}

TEST(SseMock, OnlyGetOpensAStream) {
    MockPeer peer;
    peer.start_or_fail(sse_server({ev("", "a", "")}));
    const auto out = run(fmt::format("curl -s -X POST -D - '{}/x'", peer.url()));
    const auto lower = core::text::ascii_lower(out.text);
    EXPECT_TRUE(lower.starts_with("http/1.1 405")) << out.text;
    EXPECT_NE(lower.find("allow: get"), std::string::npos);
    EXPECT_NE(lower.find("access-control-allow-origin: *"), std::string::npos);
    EXPECT_TRUE(out.text.ends_with("\r\n\r\nEvent streams are opened with GET\n")) << out.text;
    const auto info = peer.wait_for(TrafficKind::info, 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].summary.starts_with("POST /x from 127.0.0.1:"));
}

TEST(SseMock, PushedEventsReachOpenStreamsAndCloseEndsOne) {
    MockPeer peer;
    peer.start_or_fail(sse_server({}));
    workspace::OutgoingMessage text{workspace::OutgoingText{"hi {{request.path}}"}};
    workspace::OutgoingMessage binary{workspace::OutgoingBinary{"aGk="}};
    EXPECT_EQ(command(peer.server(), ServerCommand::Kind::send_all, 0, text),
              CommandReply(std::unexpected("No client is connected")));
    EXPECT_EQ(command(peer.server(), ServerCommand::Kind::send_to, 7, binary),
              CommandReply(std::unexpected("Event streams carry text: send an event or text instead of binary data")));
    auto out = std::async(std::launch::async, [&] { return run(curl_stream(peer.url() + "/live")); });
    ASSERT_EQ(peer.wait_for(TrafficKind::open, 1).size(), 1u);
    EXPECT_EQ(command(peer.server(), ServerCommand::Kind::send_all, 0, text), CommandReply(1));
    workspace::OutgoingMessage event{workspace::OutgoingEvent{"note", "x\r\ny", "7\n8"}};
    EXPECT_EQ(command(peer.server(), ServerCommand::Kind::send_to, 1, event), CommandReply(1));
    EXPECT_EQ(command(peer.server(), ServerCommand::Kind::send_to, 5, text),
              CommandReply(std::unexpected("Connection #5 is closed")));
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 2).size(), 2u);
    ServerCommand close;  // no reply
    close.kind = ServerCommand::Kind::close;
    close.conn = 1;
    peer.server().send(std::move(close));
    EXPECT_EQ(out.get().text, "data: hi /live\n\nid: 7 8\nevent: note\ndata: x\ndata: y\n\n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by you");
}

TEST(SseMock, AnHttp11StreamIsSentInChunks) {
    MockPeer peer;
    peer.start_or_fail(sse_server({ev("", "a", "")}));
    auto out =
        std::async(std::launch::async, [&] { return run(curl_stream(peer.url() + "/", "--http1.1 --raw -D -")); });
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 1).size(), 1u);
    ServerCommand close;  // no reply
    close.kind = ServerCommand::Kind::close;
    close.conn = 1;
    peer.server().send(std::move(close));
    const auto text = out.get().text;
    const auto head_end = text.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << text;
    EXPECT_NE(core::text::ascii_lower(text.substr(0, head_end + 2)).find("\r\ntransfer-encoding: chunked\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(head_end + 4), "9\r\ndata: a\n\n\r\n0\r\n\r\n");
}

TEST(SseMock, StreamsEndWithTheirReasonOverEitherProtocol) {
    struct Case {
        std::string_view flags;
        bool stop_server;  // else the client gives up after a second
        std::string_view reason;
    };
    constexpr Case cases[] = {
        {"--http2-prior-knowledge", true, "Disconnected: server stopped"},
        {"--http1.1", true, "Disconnected: server stopped"},
        {"--http2-prior-knowledge --max-time 1", false, "Disconnected: client disconnected"},
        {"--http1.1 --max-time 1", false, "Disconnected: client disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        MockPeer peer;
        peer.start_or_fail(sse_server({ev("", "a", "")}));
        auto out = std::async(std::launch::async,
                              [&] { return run(fmt::format("curl -s -N {} '{}/'", c.flags, peer.url())); });
        ASSERT_EQ(peer.wait_for(TrafficKind::data, 1).size(), 1u);
        if (c.stop_server) {
            peer.stop();  // the event may still be on its way: only the end is checked
            out.get();
        } else {
            EXPECT_EQ(out.get().text, "data: a\n\n");
        }
        const auto closes = peer.wait_for(TrafficKind::close, 1);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].summary, c.reason);
        EXPECT_EQ(peer.server().stats().connections_open, 0u);
    }
}

}  // namespace
}  // namespace tavrel::servers

namespace tavrel::servers {
namespace {

TEST(SseMock, ProblemsOfEachDefinitionAreLoggedOnce) {
    auto def = sse_server({ev("", "a", ""), ev("", "b", "")});
    def.sse.close_after_last = true;
    MockPeer peer;
    peer.start_or_fail(def);
    auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].summary,
              "Close after the last event: give the events an id, or clients that reconnect get them all again");
    def.sse.events[0].data = "changed";
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    def.sse.events[0].id = "1";
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    errors = peer.wait_for(TrafficKind::error, 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[1].summary.starts_with("Close after the last event: give the last event an id"));
    EXPECT_EQ(peer.server().stats().errors, 2u);
}

}  // namespace
}  // namespace tavrel::servers
