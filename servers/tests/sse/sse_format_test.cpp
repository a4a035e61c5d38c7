// The wire form of events and the configuration check of SSE servers.
#include <gtest/gtest.h>

#include "servers/sse/sse_mock.hpp"

namespace tavrel::servers::sse {
namespace {

TEST(SseFormat, WritesIdEventAndOneDataLinePerLine) {
    struct Case {
        std::string_view event, data, id, block;
    };
    constexpr Case cases[] = {
        {"tick", "1\r\n2", "7", "id: 7\nevent: tick\ndata: 1\ndata: 2\n\n"},
        {"", "1\r\n2\r3\n", "", "data: 1\ndata: 2\ndata: 3\ndata: \n\n"},
        {"", "", "7\n8", "id: 7 8\ndata: \n\n"},
        {"a\rb", "x", "", "event: a b\ndata: x\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(format_sse_event(c.event, c.data, c.id), c.block);
    }
}

TEST(SseLint, AsksForIdsWhenTheStreamClosesAfterTheLastEvent) {
    auto event = [](std::string id) {
        workspace::SseEventTemplate e;
        e.data = "x";
        e.id = std::move(id);
        return e;
    };
    struct Case {
        std::vector<std::string> ids;
        bool close, repeat;
        std::string_view problem;
    };
    const Case cases[] = {
        {{"1", "2", " "},
         true,
         false,
         "Close after the last event: give the last event an id, or clients that reconnect get the events after the "
         "last id again"},
        {{"", ""},
         true,
         false,
         "Close after the last event: give the events an id, or clients that reconnect get them all again"},
        {{"", ""}, true, true, ""},
        {{"1", "2"}, true, false, ""},
        {{"", ""}, false, false, ""},
    };
    for (const auto& c : cases) {
        workspace::SseServerConfig config;
        for (const auto& id : c.ids) config.events.push_back(event(id));
        config.close_after_last = c.close;
        config.repeat = c.repeat;
        const auto problems = lint(config);
        if (c.problem.empty()) EXPECT_TRUE(problems.empty());
        else EXPECT_EQ(problems, std::vector<std::string>{std::string(c.problem)});
    }
}

}  // namespace
}  // namespace tavrel::servers::sse
