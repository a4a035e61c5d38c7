// "sse.connect" and "sse.close" through the rpc entry against a real server: the head answers
// the call, the events follow, and every stream ends with exactly one "closed".
#include <atomic>

#include "api/send/sse.hpp"
#include "api/send/sse_events.hpp"
#include "api/send/state.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::api::testing {
namespace {

using SseStreams = SendFixture;

Json connect_params(std::string url, std::string id = "c1") {
    return Json{{"connId", std::move(id)}, {"request", Json{{"name", "S"}, {"kind", "sse"}, {"url", std::move(url)}}}};
}

std::vector<Json> inner_of(const std::vector<Json>& events, std::string_view conn) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e.value("type", "") == "sse" && e["connId"] == conn) out.push_back(e["event"]);
    return out;
}

auto closed_of(std::string conn) {
    return [conn](const std::vector<Json>& all) {
        for (const auto& e : inner_of(all, conn))
            if (e["type"] == "closed") return true;
        return false;
    };
}

TEST_F(SseStreams, StreamsEventsUntilClosedByYou) {
    auto r = call("sse.connect", connect_params(server_.url("/sse")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["meta"]["status"], 200);
    events_->wait_for([](const std::vector<Json>& all) { return inner_of(all, "c1").size() >= 2; });
    ASSERT_TRUE(call("sse.close", Json{{"connId", "c1"}}));
    const auto got = inner_of(events_->wait_for(closed_of("c1")), "c1");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["event"]["data"], "one");
    EXPECT_EQ(got[1]["event"]["data"], "two");  // completed by the second chunk
    EXPECT_EQ(got[2], (Json{{"type", "closed"}, {"reason", "Closed by you"}}));
    ASSERT_TRUE(call("sse.close", Json{{"connId", "unknown"}}));
}

TEST_F(SseStreams, ANewerConnectUnderTheSameIdClosesTheFirstAndKeepsItsEntry) {
    ASSERT_TRUE(call("sse.connect", connect_params(server_.url("/sse"), "same")));
    ASSERT_TRUE(call("sse.connect", connect_params(server_.url("/sse"), "same")));
    events_->wait_for(closed_of("same"));
    EXPECT_EQ(api_->send_state().sse->size(), 1u);
    ASSERT_TRUE(call("sse.close", Json{{"connId", "same"}}));
    events_->wait_for([](const std::vector<Json>& all) {
        int n = 0;
        for (const auto& e : inner_of(all, "same")) n += e["type"] == "closed";
        return n == 2;
    });
    EXPECT_TRUE(core::tests::wait_until([&] { return api_->send_state().sse->size() == 0; }, std::chrono::seconds(5)));
}

// "closed" is the stream's last word while it is still registered; it leaves the registry after.
TEST_F(SseStreams, TheStreamLeavesTheRegistryAfterItsClosedEvent) {
    std::atomic<int> registered_at_closed{-1};
    events_->on_emit([&](const Json& e) {
        if (e.value("type", "") == "sse" && e["event"]["type"] == "closed")
            registered_at_closed = static_cast<int>(api_->send_state().sse->size());
    });
    ASSERT_TRUE(call("sse.connect", connect_params(server_.url("/sse-end"), "end")));
    events_->wait_for(closed_of("end"));
    EXPECT_EQ(registered_at_closed.load(), 1);
    EXPECT_TRUE(core::tests::wait_until([&] { return api_->send_state().sse->size() == 0; }, std::chrono::seconds(5)));
}

TEST_F(SseStreams, ResponsesThatAreNoStreamEndWithTheirBodyStart) {
    struct Case {
        const char* path;
        std::string error;  // empty: no error event
        const char* reason;
    };
    const Case cases[] = {
        {"/sse-json",
         "Response is not an event stream (Content-Type is not text/event-stream). Body: " + std::string(2000, 'j'),
         "Stream ended"},
        {"/sse-500", "Server responded with an error. Body: boom", "Stream ended"},
        {"/sse-end", "", "Server closed the stream"},
        {"/sse-299", "", "Server closed the stream"},
        {"/sse-300", "Server responded with an error. Body: choose", "Stream ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string id = c.path;
        ASSERT_TRUE(call("sse.connect", connect_params(server_.url(c.path), id)));
        const auto got = inner_of(events_->wait_for(closed_of(id)), id);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back()["reason"], c.reason);
        if (!c.error.empty()) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0]["message"], c.error);
        } else {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0]["event"]["event"], "x");
        }
    }
}

// A line past the parser's cap is cut to the cap and the stream goes on to the next event and
// the server's end.
TEST_F(SseStreams, ALinePastTheCapIsCutAndTheStreamGoesOn) {
    ASSERT_TRUE(call("sse.connect", connect_params(server_.url("/sse-long"), "long")));
    const auto got = inner_of(events_->wait_for(closed_of("long")), "long");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]["event"]["data"], "one");
    EXPECT_EQ(got[1]["event"]["data"].get<std::string>(), std::string(16'777'216 - 6, 'x'));
    EXPECT_EQ(got[2]["event"]["data"], "two");
    EXPECT_EQ(got[3], (Json{{"type", "closed"}, {"reason", "Server closed the stream"}}));
}

// The console lists an event stream's request with the method it was sent with, as an HTTP
// request's: GET when the request names none, else its own, trimmed as it went out.
TEST_F(SseStreams, TheConsoleShowsTheMethodTheStreamWasOpenedWith) {
    struct Case {
        std::optional<std::string> method;
        const char* shown;
    };
    const Case cases[] = {{std::nullopt, "GET"}, {" POST ", "POST"}, {"GET", "GET"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(call("console.clear", nullptr));
        auto params = connect_params(server_.url("/sse"), "m");
        if (c.method) params["request"]["method"] = *c.method;
        ASSERT_TRUE(call("sse.connect", params));
        ASSERT_TRUE(call("sse.close", Json{{"connId", "m"}}));
        auto console = call("console.list", nullptr);
        ASSERT_TRUE(console);
        ASSERT_EQ(console->size(), 1u) << console->dump();
        EXPECT_EQ((*console)[0]["item"]["protocol"], "SSE");
        EXPECT_EQ((*console)[0]["item"]["method"], c.shown);
    }
}

// A received event as a message: the name kept or "message" in its place, the data as the text,
// no bytes; the connection's log adds the event's id and retry.
TEST(SseMessages, AnEventBecomesAMessageNamedByItsEventOrMessage) {
    using Event = engine::http::SseEvent;
    const struct {
        Event event;
        std::string name;
        std::string text;
    } cases[] = {
        {Event{"tick", "1", "7", 3000}, "tick", "1"},
        {Event{"", "unnamed", std::nullopt, std::nullopt}, "message", "unnamed"},
        {Event{"done", "", std::nullopt, std::nullopt}, "done", ""},
    };
    for (const auto& c : cases) {
        const auto m = send::sse_event_name(c.event);
        EXPECT_EQ(m, (send::SseMessage{c.name, c.text, std::nullopt, std::nullopt})) << c.name;
        const auto logged = send::sse_message_record(c.event, 5);
        const auto* shown = std::get_if<send::SseMessageEvent>(&logged);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->event, (send::SseMessage{c.name, c.text, c.event.id, c.event.retry})) << c.name;
        EXPECT_EQ(shown->timestamp, 5);
    }
}

TEST(SseHeaders, EventStreamIsFoundInAnyContentTypeHeader) {
    using Rows = engine::http::Headers;
    EXPECT_TRUE(send::is_event_stream(Rows{{"content-TYPE", "Text/Event-Stream; charset=utf-8"}}));
    EXPECT_TRUE(send::is_event_stream(Rows{{"Content-Type", "text/plain"}, {"content-type", "text/event-stream"}}));
    EXPECT_FALSE(send::is_event_stream(Rows{{"Content-Type", "application/json"}}));
}

}  // namespace
}  // namespace tavrel::api::testing
