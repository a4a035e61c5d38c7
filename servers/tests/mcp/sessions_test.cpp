// The session table of an MCP mock (closes by session id or by connection number, each once) and
// the session ids: what they are drawn from, and that no character is likelier than another.
#include "servers/mcp/sessions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace tavrel::servers::mcp {
namespace {

TEST(McpSessionTable, ClosesBySessionIdOrConnectionNumberOnce) {
    std::vector<TrafficEntry> log;
    ServerEvents events([&](ServerEvent e) { log.push_back(std::get<TrafficEntry>(e)); });
    McpSessionTable table(events, McpCaps{});
    auto a = std::make_shared<McpServerSession>("s1", "127.0.0.1:1", 1, nullptr);
    auto b = std::make_shared<McpServerSession>("s2", "127.0.0.1:2", 2, nullptr);
    table.insert(a);
    table.insert(b);
    EXPECT_FALSE(table.close("nope", "x"));
    table.close_connection(9);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(table.close("s1", "session expired"));
    EXPECT_FALSE(table.close("s1", "again"));
    table.close_connection(2);
    table.close_connection(2);
    EXPECT_TRUE(a->closed.cancelled() && b->closed.cancelled());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].summary, "Disconnected: session expired");
    EXPECT_EQ(log[3].summary, "Disconnected: closed by you");
    EXPECT_EQ(events.stats().connections_open, 0u);
    EXPECT_EQ(table.size(), 0u);
}

// A source that fills its first draw with `first` and every later one with `then`.
auto bytes_of(unsigned char first, unsigned char then, int* draws = nullptr) {
    return [=, calls = 0](std::span<unsigned char> out) mutable {
        std::fill(out.begin(), out.end(), calls++ == 0 ? first : then);
        if (draws) *draws = calls;
        return true;
    };
}

TEST(McpSessionId, IsTwentyFourLettersOrDigitsFromTheSecureSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto id = new_mcp_session_id();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 24u);
        EXPECT_TRUE(std::all_of(id->begin(), id->end(), [](unsigned char c) { return std::isalnum(c); })) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(McpSessionId, NoneWhenTheSourceFails) {
    int calls = 0;
    EXPECT_FALSE(new_mcp_session_id([&](std::span<unsigned char>) { return ++calls > 1; }));
    EXPECT_EQ(calls, 1);
}

// Each byte value stands for at most one character; over every value a byte can take, the 62
// characters are reached equally often and the values left over are drawn again.
TEST(McpSessionId, EveryCharacterIsReachedByAsManyByteValues) {
    std::map<char, int> values_per_char;
    int redrawn = 0;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        int draws = 0;
        // A first draw all of `b` gives a whole id, or none and a second draw (of 1s) is needed.
        auto id = new_mcp_session_id(bytes_of(static_cast<unsigned char>(b), 1, &draws));
        ASSERT_TRUE(id);
        ASSERT_EQ(id->size(), 24u);
        ASSERT_EQ(std::count(id->begin(), id->end(), id->front()), 24) << *id;
        if (draws == 1) ++values_per_char[id->front()];
        else ++redrawn;
    }
    EXPECT_EQ(values_per_char.size(), 62u);
    for (const auto& [c, n] : values_per_char) EXPECT_EQ(n, 4) << c;
    EXPECT_EQ(redrawn, 256 - 62 * 4);
}

// The last value kept and the first drawn again, side by side in one draw.
TEST(McpSessionId, TheBytesPastTheLastWholeRoundAreSkipped) {
    std::array<unsigned char, 32> once{};
    once.fill(1);
    once[0] = 247;
    once[1] = 248;
    once[2] = 255;
    auto id = new_mcp_session_id([&](std::span<unsigned char> out) {
        std::copy(once.begin(), once.end(), out.begin());
        return true;
    });
    ASSERT_TRUE(id);
    auto one = new_mcp_session_id(bytes_of(1, 1));
    ASSERT_TRUE(one);
    auto last = new_mcp_session_id(bytes_of(247, 247));
    ASSERT_TRUE(last);
    // 247 and 1 give a character each; 248 and 255 give none.
    EXPECT_EQ(*id, last->substr(0, 1) + one->substr(0, 23));
}

}  // namespace
}  // namespace tavrel::servers::mcp
