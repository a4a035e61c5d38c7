#include "app/bridge/event_pump.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace tavrel::app::bridge {
namespace {

// The log lines written while it lives ("target: message").
class LogLines {
public:
    LogLines() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }
    ~LogLines() { spdlog::set_default_logger(previous_); }
    std::vector<std::string> lines() {
        std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::vector<std::string> lines;
        std::mutex mutex;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

namespace ev = api::events;

// Console line number `n`.
ev::ApiEvent line(int n) {
    api::results::ConsoleRecord record;
    record.id = static_cast<std::uint64_t>(n);
    return ev::ConsoleChanged{ev::ConsoleLineAdded{record}};
}

// An event of a connection, a run or a file stream, whose inner event its owner wrote.
template <class E>
ev::ApiEvent inner(std::string id, Json written) {
    return E{std::move(id), {std::move(written)}};
}

Json parsed(const ev::ApiEvent& e) { return Json::parse(ev::serialize(e)); }

// The number an event carries: a console line's id, the id of a connection or run, the first
// path of a workspace change; 0 for a cleared console.
int number_of(const Json& e) {
    if (e["type"] == "console") return e["event"]["type"] == "line" ? e["event"]["line"]["id"].get<int>() : 0;
    if (e["type"] == "workspaceChanged") return std::stoi(e["paths"][0].get<std::string>());
    for (const char* key : {"connId", "runId"})
        if (e.contains(key)) return std::stoi(e[key].get<std::string>());
    return -1;
}

// Delivered payloads, parsed back, with the numbers of the events each one carried.
struct Recorder {
    std::vector<Json> delivered;
    EventPump::Deliver deliver() {
        return [this](std::string payload) { delivered.push_back(Json::parse(payload)); };
    }
    static std::vector<int> numbers(const Json& payload) {
        std::vector<int> out;
        if (payload["type"] == "batch")
            for (const auto& e : payload["events"]) out.push_back(number_of(e));
        else out.push_back(number_of(payload));
        return out;
    }
};

TEST(EventPump, BeyondTheBoundPendingEventsLeaveAsOneBatchInOrder) {
    Recorder rec;
    EventPump pump(2, 1000, rec.deliver());
    for (int i = 1; i <= 10; ++i) pump.push(line(i));
    ASSERT_EQ(rec.delivered.size(), 2u);  // two calls out, the rest waits
    EXPECT_EQ(pump.in_flight(), 2u);
    EXPECT_EQ(pump.pending(), 8u);

    pump.done();
    ASSERT_EQ(rec.delivered.size(), 3u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[2]), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    // A batch that arrives while waiting joins as its inner events.
    pump.push(ev::Batch{{line(11), line(12)}});
    pump.push(line(13));
    pump.done();
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 4u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[3]), (std::vector<int>{11, 12, 13}));
    pump.done();
    EXPECT_EQ(pump.in_flight(), 0u);

    pump.push(line(14));  // idle again: straight out, not wrapped
    ASSERT_EQ(rec.delivered.size(), 5u);
    EXPECT_EQ(rec.delivered[4], parsed(line(14)));
    EXPECT_EQ(pump.dropped(), 0u);
}

// While fewer deliveries are out than allowed, every event leaves at once, by itself.
TEST(EventPump, EveryEventGoesOutAsItIsWhileTheWindowKeepsUp) {
    Recorder rec;
    EventPump pump(kMaxEventsInFlight, kMaxPendingEvents, rec.deliver());
    for (int i = 1; i <= 20; ++i) {
        pump.push(line(i));
        pump.done();
    }
    ASSERT_EQ(rec.delivered.size(), 20u);
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(rec.delivered[static_cast<std::size_t>(i - 1)], parsed(line(i)));
    const ev::ApiEvent batch = ev::Batch{{line(21), line(22)}};
    pump.push(batch);
    EXPECT_EQ(rec.delivered.back(), parsed(batch)) << "a batch from the batcher is one delivery";
}

TEST(EventPump, APageThatStopsReadingCostsBoundedMemory) {
    LogLines log;
    Recorder rec;
    EventPump pump(1, 100, rec.deliver());
    // One out and a hundred waiting: the last event that still fits drops nothing.
    for (int i = 1; i <= 101; ++i) pump.push(line(i));
    EXPECT_EQ(pump.pending(), 100u);
    EXPECT_EQ(pump.dropped(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    // The next one drops the oldest waiting, and says so once, however many follow.
    for (int i = 102; i <= 1000; ++i) pump.push(line(i));
    EXPECT_EQ(pump.pending(), 100u);
    EXPECT_EQ(pump.dropped(), 899u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"desktop::events: the window is not taking events in time: "
                                                    "beyond 100 waiting, the oldest are dropped"});
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 2u);
    const auto kept = Recorder::numbers(rec.delivered[1]);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front(), 901);  // the newest are kept
    EXPECT_EQ(kept.back(), 1000);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines().back(), "desktop::events: 899 events were dropped before the window took them");

    // A later run of drops is told again.
    for (int i = 1001; i <= 1101; ++i) pump.push(line(i));
    EXPECT_EQ(pump.dropped(), 900u);
    EXPECT_EQ(log.lines().size(), 3u);
}

// Past the bound only what a peer can send without end goes; the events a screen is built from
// (a run's end, a closed connection, a stopped server, a workspace change) all arrive, in order.
TEST(EventPump, BeyondTheBoundOnlyStreamedLinesAreDropped) {
    LogLines log;
    Recorder rec;
    EventPump pump(1, 10, rec.deliver());
    pump.push(line(0));  // out; everything below waits
    const auto message = [](int n) {
        return inner<ev::WsEvent>(std::to_string(n), Json{{"type", "message"}, {"text", "x"}});
    };
    const std::vector<ev::ApiEvent> kept{
        ev::RunnerEvent{"1001", api::results::RunnerEventBody{}, false},
        ev::WorkspaceChanged{{"1002"}},
        inner<ev::ServerEvent>("1003", Json{{"type", "stopped"}, {"error", nullptr}}),
        inner<ev::WsEvent>("1004", Json{{"type", "close"}, {"code", 1000}}),
        ev::ConsoleChanged{ev::ConsoleCleared{}},
    };
    for (int i = 1; i <= 100; ++i) {
        pump.push(message(i));
        if (i % 20 == 0) pump.push(kept[static_cast<std::size_t>(i / 20 - 1)]);
    }
    EXPECT_EQ(pump.pending(), 10u);
    EXPECT_EQ(pump.dropped(), 95u);
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 2u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[1]), (std::vector<int>{1001, 1002, 1003, 1004, 96, 97, 98, 99, 100, 0}));
    EXPECT_EQ(log.lines().back(), "desktop::events: 95 events were dropped before the window took them");

    // Events that must arrive are kept even past the bound; nothing is dropped for them.
    for (int i = 1; i <= 30; ++i) pump.push(ev::RunnerEvent{std::to_string(i), api::results::RunnerEventBody{}, false});
    EXPECT_EQ(pump.pending(), 30u);
    EXPECT_EQ(pump.dropped(), 95u);
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 3u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[2]).size(), 30u);
}

TEST(EventPump, WhatMayBeDroppedIsWhatAPeerSendsWithoutEnd) {
    const auto of = [](std::string_view type) { return Json{{"type", type}}; };
    api::results::ConsoleRecord log_line;
    const std::vector<std::pair<ev::ApiEvent, bool>> cases{
        {inner<ev::WsEvent>("c", of("message")), true},
        {inner<ev::SocketEvent>("c", of("message")), true},
        {inner<ev::SseEvent>("c", of("event")), true},
        {inner<ev::GrpcEvent>("c", of("message")), true},
        {inner<ev::McpEvent>("c", of("stderr")), true},
        {inner<ev::ServerEvent>("s", of("stats")), true},
        {inner<ev::ServerEvent>("s", Json{{"type", "traffic"}, {"entry", {{"id", 1}}}}), true},
        {ev::ConsoleChanged{ev::ConsoleLineAdded{log_line}}, true},
        {inner<ev::FileStreamEvent>("f", of("progress")), true},
        {inner<ev::WsEvent>("c", of("error")), false},
        {inner<ev::SseEvent>("c", of("close")), false},
        {inner<ev::GrpcEvent>("c", of("end")), false},
        {inner<ev::McpEvent>("c", of("message")), true},
        {inner<ev::ServerEvent>("s", of("stopped")), false},
        {inner<ev::FileStreamEvent>("f", of("done")), false},
        {ev::ConsoleChanged{ev::ConsoleCleared{}}, false},
        {ev::RunnerEvent{"r", api::results::RunnerEventBody{}, false}, false},
        {inner<ev::LoadEvent>("l", of("snapshot")), false},
        {inner<ev::ToolEvent>("t", of("pingReply")), false},
        {ev::AgentEvent{api::results::ActivityEvent{}}, false},
        {ev::SettingsChanged{}, false},
        {ev::VariablesChanged{}, false},
        {ev::QuitRequested{}, false},
        {ev::WorkspaceChanged{}, false},
        {ev::OpenUrl{"https://example.test/"}, false},
    };
    for (const auto& [event, droppable] : cases)
        EXPECT_EQ(EventPump::may_drop(event), droppable) << ev::serialize(event);
}

TEST(EventPump, TextThatIsNotUtf8IsReplacedNotLost) {
    Recorder rec;
    EventPump pump(4, 100, rec.deliver());
    pump.push(ev::OpenUrl{std::string("ok \xff\xfe end")});
    ASSERT_EQ(rec.delivered.size(), 1u);
    EXPECT_EQ(rec.delivered[0]["url"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace
}  // namespace tavrel::app::bridge
