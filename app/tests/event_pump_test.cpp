#include "app/bridge/event_pump.hpp"

#include <gtest/gtest.h>

namespace tavrel::app::bridge {
namespace {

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

TEST(EventPump, APageThatStopsReadingCostsBoundedMemory) {
    Recorder rec;
    EventPump pump(1, 100, rec.deliver());
    for (int i = 1; i <= 1000; ++i) pump.push(ev(i));
    EXPECT_EQ(pump.pending(), 100u);
    EXPECT_EQ(pump.dropped(), 899u);
    pump.done();
    ASSERT_EQ(rec.delivered.size(), 2u);
    const auto kept = Recorder::numbers(rec.delivered[1]);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front(), 901);  // the newest are kept
    EXPECT_EQ(kept.back(), 1000);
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
