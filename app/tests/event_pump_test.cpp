#include "app/bridge/event_pump.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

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

Json ev(int n) { return Json{{"type", "console"}, {"n", n}}; }

// Delivered payloads, parsed back, with the numbers of the events each one carried.
struct Recorder {
    std::vector<Json> delivered;
    EventPump::Deliver deliver() {
        return [this](std::string payload) { delivered.push_back(Json::parse(payload)); };
    }
    static std::vector<int> numbers(const Json& payload) {
        std::vector<int> out;
        if (payload["type"] == "batch")
            for (const auto& e : payload["events"]) out.push_back(e["n"].get<int>());
        else out.push_back(payload["n"].get<int>());
        return out;
    }
};

TEST(EventPump, BeyondTheBoundPendingEventsLeaveAsOneBatchInOrder) {
    Recorder rec;
    EventPump pump(2, 1000, rec.deliver());
    for (int i = 1; i <= 10; ++i) pump.push(ev(i));
    ASSERT_EQ(rec.delivered.size(), 2u);  // two calls out, the rest waits
    EXPECT_EQ(pump.in_flight(), 2u);
    EXPECT_EQ(pump.pending(), 8u);

    pump.done();
    ASSERT_EQ(rec.delivered.size(), 3u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[2]), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    // A batch that arrives while waiting joins as its inner events.
    pump.push(Json{{"type", "batch"}, {"events", Json::array({ev(11), ev(12)})}});
    pump.push(ev(13));
    pump.done();
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 4u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[3]), (std::vector<int>{11, 12, 13}));
    pump.done();
    EXPECT_EQ(pump.in_flight(), 0u);

    pump.push(ev(14));  // idle again: straight out, not wrapped
    ASSERT_EQ(rec.delivered.size(), 5u);
    EXPECT_EQ(rec.delivered[4], ev(14));
    EXPECT_EQ(pump.dropped(), 0u);
}

// While fewer deliveries are out than allowed, every event leaves at once, by itself.
TEST(EventPump, EveryEventGoesOutAsItIsWhileTheWindowKeepsUp) {
    Recorder rec;
    EventPump pump(kMaxEventsInFlight, kMaxPendingEvents, rec.deliver());
    for (int i = 1; i <= 20; ++i) {
        pump.push(ev(i));
        pump.done();
    }
    ASSERT_EQ(rec.delivered.size(), 20u);
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(rec.delivered[static_cast<std::size_t>(i - 1)], ev(i));
    const Json batch{{"type", "batch"}, {"events", Json::array({ev(21), ev(22)})}};
    pump.push(batch);
    EXPECT_EQ(rec.delivered.back(), batch) << "a batch from the batcher is one delivery";
}

TEST(EventPump, APageThatStopsReadingCostsBoundedMemory) {
    LogLines log;
    Recorder rec;
    EventPump pump(1, 100, rec.deliver());
    // One out and a hundred waiting: the last event that still fits drops nothing.
    for (int i = 1; i <= 101; ++i) pump.push(ev(i));
    EXPECT_EQ(pump.pending(), 100u);
    EXPECT_EQ(pump.dropped(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    // The next one drops the oldest waiting, and says so once, however many follow.
    for (int i = 102; i <= 1000; ++i) pump.push(ev(i));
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
    for (int i = 1001; i <= 1101; ++i) pump.push(ev(i));
    EXPECT_EQ(pump.dropped(), 900u);
    EXPECT_EQ(log.lines().size(), 3u);
}

// Past the bound only what a peer can send without end goes; the events a screen is built from
// (a run's end, a closed connection, a stopped server, a workspace change) all arrive, in order.
TEST(EventPump, BeyondTheBoundOnlyStreamedLinesAreDropped) {
    LogLines log;
    Recorder rec;
    EventPump pump(1, 10, rec.deliver());
    pump.push(ev(0));  // out; everything below waits
    const auto message = [](int n) {
        return Json{{"type", "ws"}, {"connId", "c"}, {"n", n}, {"event", {{"type", "message"}, {"text", "x"}}}};
    };
    const std::vector<Json> kept{
        Json{{"type", "runner"}, {"runId", "r"}, {"n", 1001}, {"event", {{"type", "finished"}}}},
        Json{{"type", "workspaceChanged"}, {"n", 1002}, {"paths", Json::array({"a.yaml"})}},
        Json{{"type", "server"}, {"runId", "s"}, {"n", 1003}, {"event", {{"type", "stopped"}, {"error", nullptr}}}},
        Json{{"type", "ws"}, {"connId", "c"}, {"n", 1004}, {"event", {{"type", "close"}, {"code", 1000}}}},
        Json{{"type", "console"}, {"n", 1005}, {"event", {{"type", "cleared"}}}},
    };
    for (int i = 1; i <= 100; ++i) {
        pump.push(message(i));
        if (i % 20 == 0) pump.push(kept[static_cast<std::size_t>(i / 20 - 1)]);
    }
    EXPECT_EQ(pump.pending(), 10u);
    EXPECT_EQ(pump.dropped(), 95u);
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 2u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[1]),
              (std::vector<int>{1001, 1002, 1003, 1004, 96, 97, 98, 99, 100, 1005}));
    EXPECT_EQ(log.lines().back(), "desktop::events: 95 events were dropped before the window took them");

    // Events that must arrive are kept even past the bound; nothing is dropped for them.
    for (int i = 1; i <= 30; ++i)
        pump.push(Json{{"type", "runner"}, {"runId", "r"}, {"n", i}, {"event", {{"type", "result"}}}});
    EXPECT_EQ(pump.pending(), 30u);
    EXPECT_EQ(pump.dropped(), 95u);
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 3u);
    EXPECT_EQ(Recorder::numbers(rec.delivered[2]).size(), 30u);
}

TEST(EventPump, WhatMayBeDroppedIsWhatAPeerSendsWithoutEnd) {
    const std::vector<std::pair<Json, bool>> cases{
        {Json{{"type", "ws"}, {"event", {{"type", "message"}}}}, true},
        {Json{{"type", "socket"}, {"event", {{"type", "message"}}}}, true},
        {Json{{"type", "sse"}, {"event", {{"type", "event"}}}}, true},
        {Json{{"type", "grpc"}, {"event", {{"type", "message"}}}}, true},
        {Json{{"type", "mcp"}, {"event", {{"type", "stderr"}}}}, true},
        {Json{{"type", "server"}, {"event", {{"type", "stats"}}}}, true},
        {Json{{"type", "server"}, {"event", {{"entry", {{"id", 1}}}}}}, true},
        {Json{{"type", "console"}, {"event", {{"type", "log"}}}}, true},
        {Json{{"type", "fileStream"}, {"event", {{"type", "progress"}}}}, true},
        {Json{{"type", "ws"}, {"event", {{"type", "error"}}}}, false},
        {Json{{"type", "sse"}, {"event", {{"type", "close"}}}}, false},
        {Json{{"type", "grpc"}, {"event", {{"type", "end"}}}}, false},
        {Json{{"type", "server"}, {"event", {{"type", "stopped"}}}}, false},
        {Json{{"type", "fileStream"}, {"event", {{"type", "done"}}}}, false},
        {Json{{"type", "console"}, {"event", {{"type", "cleared"}}}}, false},
        {Json{{"type", "runner"}, {"event", {{"type", "result"}}}}, false},
        {Json{{"type", "load"}, {"event", {{"type", "snapshot"}}}}, false},
        {Json{{"type", "tool"}, {"event", {{"type", "pingReply"}}}}, false},
        {Json{{"type", "agent"}, {"event", {{"type", "activity"}}}}, false},
        {Json{{"type", "settingsChanged"}}, false},
        {Json{{"type", "variablesChanged"}}, false},
        {Json{{"type", "quitRequested"}}, false},
    };
    for (const auto& [event, droppable] : cases) EXPECT_EQ(EventPump::may_drop(event), droppable) << event.dump();
}

TEST(EventPump, TextThatIsNotUtf8IsReplacedNotLost) {
    Recorder rec;
    EventPump pump(4, 100, rec.deliver());
    pump.push(Json{{"type", "ws"}, {"text", std::string("ok \xff\xfe end")}});
    ASSERT_EQ(rec.delivered.size(), 1u);
    EXPECT_EQ(rec.delivered[0]["text"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace
}  // namespace tavrel::app::bridge
