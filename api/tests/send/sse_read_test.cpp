// Opening a Server-Sent Events request and reading a bounded batch from it, against an aiohttp
// peer on 127.0.0.1: the default headers, each way a read stops, the caps of a batch, a page that
// is no event stream, cancellation, the console entry, and the "stream" argument of agent tools.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <array>
#include <filesystem>

#include "core/text/trim.hpp"

#include "api/send/first_of.hpp"
#include "api/send/sse.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::api::testing {
namespace sse_read_test {

namespace fs = std::filesystem;
using send::AgentStreamParams;
using send::SseStop;

class SseRead : public SendFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists("/usr/bin/python3")) << "python3 is missing: apt-get install python3 python3-aiohttp";
        port_ = testsupport::free_port();
        peer_ = testsupport::Child({"/usr/bin/python3",
                                    (fs::path(__FILE__).parent_path() / "peers" / "sse_peer.py").string(),
                                    std::to_string(port_)});
        ASSERT_TRUE(testsupport::wait_for_port(port_, std::chrono::seconds(30)))
            << "the SSE peer did not start: apt-get install python3-aiohttp";
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    static workspace::Request sse_request(std::string u, std::vector<workspace::KeyValue> headers = {}) {
        workspace::Request r;
        r.name = "Events";
        r.kind = workspace::RequestKind::sse;
        r.url = std::move(u);
        r.headers = std::move(headers);
        return r;
    }

    std::expected<send::SseReadResult, ApiError> read(workspace::Request r, AgentStreamParams p,
                                                      send::CancelToken token = {}) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                     open_and_read(api_, std::move(r), std::move(p), token), boost::asio::use_future)
            .get();
    }
    static core::Task<std::expected<send::SseReadResult, ApiError>> open_and_read(std::shared_ptr<Api> api,
                                                                                  workspace::Request r,
                                                                                  AgentStreamParams p,
                                                                                  send::CancelToken token) {
        const auto start = std::chrono::steady_clock::now();
        auto opening = send::open_sse(api, std::move(r), std::nullopt, token);
        auto opened = co_await std::move(opening);
        if (!opened) co_return std::unexpected(opened.error());
        auto reading = send::read_sse_events(std::move(*opened), std::move(p), start, token);
        co_return co_await std::move(reading);
    }
    // Reads a stream opened before under `token`, which the caller may have cancelled already.
    static core::Task<std::expected<send::SseReadResult, ApiError>> read_opened(send::OpenedSse opened,
                                                                                AgentStreamParams p,
                                                                                send::CancelToken token) {
        auto reading = send::read_sse_events(std::move(opened), std::move(p), std::chrono::steady_clock::now(), token);
        co_return co_await std::move(reading);
    }
    static AgentStreamParams limits(std::string until, std::uint32_t max, std::uint64_t timeout_ms = 60'000) {
        return AgentStreamParams{std::move(until), max, timeout_ms};
    }

    std::uint16_t port_ = 0;
    testsupport::Child peer_;
};

TEST_F(SseRead, AddsAcceptAndCacheControlOnlyWhereTheRequestHasNone) {
    struct Case {
        const char* name;
        std::vector<workspace::KeyValue> headers;
        const char* accept;
        const char* cache;
    };
    const Case cases[] = {
        {"bare", {}, "text/event-stream", "no-cache"},
        {"own accept", {{"accept", "application/x-ndjson", true, ""}}, "application/x-ndjson", "no-cache"},
        {"own both", {{"ACCEPT", "*/*", true, ""}, {"cache-control", "max-age=0", true, ""}}, "*/*", "max-age=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(sse_request(url("/headers"), c.headers), limits("", 1));
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->events.size(), 1u);
        const auto seen = Json::parse(r->events[0].data);
        EXPECT_EQ(seen["Accept"], c.accept);
        EXPECT_EQ(seen["Cache-Control"], c.cache);
        EXPECT_EQ(r->stopped_by, SseStop::max_events);
    }
}

TEST_F(SseRead, StopsAtTheUntilEventOrTheCountWhicheverComesFirst) {
    struct Case {
        const char* name;
        const char* types;  // of the events in turn; "" is an event without "event:" ("message")
        std::string until;
        std::uint32_t max;
        SseStop stop;
        std::size_t kept;
    };
    const Case cases[] = {
        {"message is the type of an event without one", ",tick", "message", 100, SseStop::until_event, 1},
        {"max before the until event", "a,b,stop", "stop", 2, SseStop::max_events, 2},
        {"until checked before max", "a,b,stop", "stop", 3, SseStop::until_event, 3},
        {"until in the middle of a chunk", "a,stop,b", "  stop ", 0, SseStop::until_event, 2},
        {"no limit reads to the end", "a", "", 0, SseStop::ended, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(sse_request(url("/events?count=10&types=" + std::string(c.types))),
                      limits(std::string(core::text::trim(c.until)), c.max));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->stopped_by, c.stop);
        ASSERT_EQ(r->events.size(), c.kept);
        EXPECT_EQ(r->seen, c.kept);
        EXPECT_EQ(r->events[0].data, "e0");
        EXPECT_EQ(r->events.back().id, std::to_string(c.kept - 1));
        EXPECT_EQ(r->head.status, 200);  // "Content-Type" in capitals with a charset is a stream
    }
}

TEST_F(SseRead, KeepsAThousandEventsAndCountsTheRest) {
    auto r = read(sse_request(url("/events?count=1500")), limits("", 0));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stopped_by, SseStop::ended);
    EXPECT_EQ(r->seen, 1500u);
    EXPECT_EQ(r->events.size(), 1000u);
    EXPECT_EQ(r->not_kept, 500u);
    EXPECT_EQ(r->events.back().data, "e999");
}

// A request run reads its event stream with the same caps: 1000 events kept, the rest dropped.
TEST_F(SseRead, ARequestRunKeepsAThousandEventsToo) {
    auto req = request(url("/events?count=1500"));
    req["kind"] = "sse";
    req["settings"] = Json{{"stream", {{"maxEvents", 0}, {"timeoutMs", 30000}}}};
    req["scripts"] = Json{{"postResponse",
                           "pm.test('kept', function () { pm.expect(pm.response.events.length).to.equal(1000); });\n"
                           "pm.test('last', function () { pm.expect(pm.response.events[999].data).to.equal('e999'); "
                           "});"}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    const auto& tests = (*r)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 2u) << (*r)["scripts"].dump();
    for (const auto& t : tests) EXPECT_EQ(t["passed"], true) << t.dump();
    const auto body = (*r)["body"]["text"].get<std::string>();
    EXPECT_TRUE(body.ends_with("id: 999\ndata: e999\n\n")) << body.substr(body.size() > 40 ? body.size() - 40 : 0);
}

// A line or an event's data past the parser's cap (16,777,216 bytes) is cut there and reading
// goes on: the event comes out, and so does the one after it; a line past the cap that never ends
// is no event, and the stream's end stops the read as ended, for a request run too.
TEST_F(SseRead, ALineOrAnEventPastTheCapIsCutAndReadingGoesOn) {
    constexpr std::size_t cap = 16'777'216;
    const auto half = std::to_string(cap / 2 + 6);
    const std::string cases[] = {
        "lines=" + std::to_string(cap),                       // a line of the cap
        "lines=" + std::to_string(cap + 1),                   // a line past the cap
        "lines=" + half + "," + std::to_string(cap / 2 + 5),  // data of the cap
        "lines=" + half + "," + half,                         // data past the cap
    };
    for (const auto& query : cases) {
        SCOPED_TRACE(query);
        auto r = read(sse_request(url("/long?" + query)), limits("", 2));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->stopped_by, SseStop::max_events);
        ASSERT_EQ(r->seen, 2u);
        EXPECT_EQ(r->events[0].data.size(), send::max_event_data_chars);  // kept cut to its start
        EXPECT_EQ(r->events[1].data, "after");
    }
    const auto open_past = url("/long?lines=" + std::to_string(cap + 1) + "&open=1");
    auto r = read(sse_request(open_past), limits("", 0));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stopped_by, SseStop::ended);
    EXPECT_EQ(r->seen, 0u);
    EXPECT_FALSE(r->error);
    auto req = request(open_past);
    req["kind"] = "sse";
    req["settings"] = Json{{"stream", {{"maxEvents", 0}, {"timeoutMs", 60000}}}};
    auto run = call("http.send", send_params(req));
    ASSERT_TRUE(run) << run.error().message;
}

// A request run whose stream's connection fails in the middle fails with the client's message:
// it is not a stream the server ended.
TEST_F(SseRead, ARequestRunWhoseStreamBreaksFails) {
    auto req = request(server_.url("/sse-cut"));
    req["kind"] = "sse";
    req["settings"] = Json{{"stream", {{"maxEvents", 0}, {"timeoutMs", 60000}}}};
    auto r = call("http.send", send_params(req));
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error().message, "connection closed before message completed");
    auto cut = read(sse_request(server_.url("/sse-cut")), limits("", 0));  // a bounded read keeps the error
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_EQ(cut->stopped_by, SseStop::ended);
    EXPECT_EQ(cut->error, "connection closed before message completed");
    EXPECT_EQ(cut->seen, 1u);
}

TEST_F(SseRead, AnOpenStreamStopsAtTheDeadlineAndAtCancellation) {
    auto r = read(sse_request(url("/events?count=2&hold=1")), limits("", 0, 300));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->stopped_by, SseStop::timeout);
    EXPECT_EQ(r->seen, 2u);
    EXPECT_GE(r->elapsed, std::chrono::milliseconds(300));

    send::CancelToken token;
    auto reading = boost::asio::co_spawn(
        ::tavrel::core::runtime::fresh_strand(rt_.io()),
        open_and_read(api_, sse_request(url("/events?count=2&hold=1")), limits("", 0), token), boost::asio::use_future);
    // Cancel once the stream is open and its two events have been read or are on their way.
    events_->wait_for([](const std::vector<Json>& all) {
        for (const auto& e : all)
            if (e.value("type", "") == "console") return true;
        return false;
    });
    token.cancel();
    auto cancelled = reading.get();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ErrorCode::network);
    EXPECT_EQ(cancelled.error().message, "Request cancelled");
}

// A token cancelled before the read and an event that has arrived: the three waits start in a
// random order each time, so either may win; neither starves the other.
TEST_F(SseRead, ACancelAndAnArrivedEventCanEachWin) {
    send::CancelToken cancelled;
    cancelled.cancel();
    bool event_won = false, cancel_won = false;
    for (int i = 0; i < 200 && !(event_won && cancel_won); ++i) {
        const auto mark = dir_ / fmt::format("sent-{}", i);
        auto opened =
            boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                  send::open_sse(api_, sse_request(url("/events?count=1&hold=1&mark=" + mark.string())),
                                                 std::nullopt, send::CancelToken{}),
                                  boost::asio::use_future)
                .get();
        ASSERT_TRUE(opened) << opened.error().message;
        // The peer has written the event: it waits on this side's socket before the read starts.
        ASSERT_TRUE(core::tests::wait_until([&] { return fs::exists(mark); }));
        auto r =
            boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                  read_opened(std::move(*opened), limits("", 1), cancelled), boost::asio::use_future)
                .get();
        if (r) {
            EXPECT_EQ(r->stopped_by, SseStop::max_events);
            event_won = true;
        } else {
            EXPECT_EQ(r.error().message, "Request cancelled");
            cancel_won = true;
        }
    }
    EXPECT_TRUE(event_won);
    EXPECT_TRUE(cancel_won);
}

TEST_F(SseRead, APageThatIsNoStreamGivesTheStartOfItsBody) {
    auto r = read(sse_request(url("/missing")), limits("", 0));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 404);
    EXPECT_EQ(r->stopped_by, SseStop::not_event_stream);
    ASSERT_TRUE(r->body);
    EXPECT_EQ(r->body->size(), send::max_not_stream_bytes);
    EXPECT_EQ(r->body->substr(0, 15), "<html><body><p>");
    EXPECT_TRUE(r->events.empty());
    // An event stream under the last status of the successful range is read; past it, it is a page.
    for (const auto& [status, stop] :
         {std::pair{200, SseStop::ended}, std::pair{299, SseStop::ended}, std::pair{300, SseStop::not_event_stream}}) {
        SCOPED_TRACE(status);
        auto s = read(sse_request(url(fmt::format("/events?count=1&status={}", status))), limits("", 0));
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(s->head.status, status);
        EXPECT_EQ(s->stopped_by, stop);
        EXPECT_EQ(s->events.size(), stop == SseStop::ended ? 1u : 0u);
    }
}

TEST_F(SseRead, TheOpeningIsWrittenToTheConsole) {
    ASSERT_TRUE(read(sse_request(url("/events?count=1")), limits("", 0)));
    auto refused =
        read(sse_request("http://127.0.0.1:" + std::to_string(testsupport::free_port()) + "/x"), limits("", 0));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::network);
    const auto list = call("console.list", Json::object());
    ASSERT_TRUE(list) << list.error().message;
    std::vector<Json> sse;
    for (const auto& e : *list)
        if (e.dump().find("\"SSE\"") != std::string::npos) sse.push_back(e);
    ASSERT_EQ(sse.size(), 2u) << list->dump();
    EXPECT_NE(sse[0].dump().find("200"), std::string::npos) << sse[0].dump();
    EXPECT_NE(sse[1].dump().find("error"), std::string::npos) << sse[1].dump();
}

core::Task<int> ready_value(int v) { co_return v; }
core::Task<void> ready_signal() { co_return; }

// Of three waits ready at once the one started first wins: the start chooses it.
TEST(FirstOf, TheWaitStartedFirstWinsAmongReadyOnes) {
    for (std::size_t start : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(start);
        boost::asio::io_context io;
        auto won = boost::asio::co_spawn(io, send::first_of(start, ready_value(7), ready_signal(), ready_signal()),
                                         boost::asio::use_future);
        io.run();
        const auto r = won.get();
        EXPECT_EQ(r.index, start % 3);
        EXPECT_EQ(r.value, start % 3 == 0 ? std::optional<int>(7) : std::nullopt);
    }
}

TEST(FirstOf, EveryStartIsDrawn) {
    std::array<int, 3> drawn{};
    for (int i = 0; i < 300; ++i) {
        const auto s = send::random_start();
        ASSERT_LT(s, 3u);
        ++drawn[s];
    }
    for (int n : drawn) EXPECT_GT(n, 0);
}

TEST(AgentStreamParams, ReadsTheStreamArgument) {
    EXPECT_FALSE(AgentStreamParams::from_args(Json::object()));
    EXPECT_FALSE(AgentStreamParams::from_args(Json{{"stream", nullptr}}));
    struct Case {
        Json stream;
        std::string until;
        std::uint32_t max;
        std::uint64_t timeout;
    };
    const Case good[] = {
        {Json::object(), "", 100, 10'000},
        {Json{{"untilEvent", "  done "}, {"maxEvents", 0}, {"timeoutMs", 5}, {"other", 1}}, "done", 0, 100},
        {Json{{"maxEvents", nullptr}, {"timeoutMs", 600'000}}, "", 100, 120'000},
        {Json::array({"x", 3, 250}), "x", 3, 250},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.stream.dump());
        auto r = AgentStreamParams::from_args(Json{{"stream", c.stream}});
        ASSERT_TRUE(r);
        ASSERT_TRUE(*r) << r->error();
        EXPECT_EQ((*r)->until_event, c.until);
        EXPECT_EQ((*r)->max_events, c.max);
        EXPECT_EQ((*r)->timeout_ms, c.timeout);
    }
    const std::pair<Json, std::string> bad[] = {
        {"soon", "stream: invalid type: string \"soon\", expected struct StreamParams"},
        {Json{{"untilEvent", nullptr}}, "stream: invalid type: null, expected a string"},
        {Json{{"maxEvents", -1}}, "stream: invalid value: integer `-1`, expected u32"},
        // By position the three values are all there, neither fewer nor more; a short array is
        // reported where the first value that must stand is missing.
        {Json::array({"x", 3}), "stream: invalid length 2, expected struct StreamParams with 3 elements"},
        {Json::array({"x"}), "stream: invalid length 1, expected struct StreamParams with 3 elements"},
        {Json::array(), "stream: invalid length 1, expected struct StreamParams with 3 elements"},
        {Json::array({"x", 3, 250, 1}), "stream: invalid length 4, expected fewer elements in array"},
    };
    for (const auto& [stream, message] : bad) {
        auto r = AgentStreamParams::from_args(Json{{"stream", stream}});
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error(), message);
    }
}

}  // namespace sse_read_test
}  // namespace tavrel::api::testing
