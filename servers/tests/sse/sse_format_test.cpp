// The wire form of the events of SSE servers.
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
        // A carriage return last in the data ends a line even when a line feed follows it outside.
        {"", std::string_view("x\r\n", 2), "", "data: x\ndata: \n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(format_sse_event(c.event, c.data, c.id), c.block);
    }
}

}  // namespace
}  // namespace tavrel::servers::sse
