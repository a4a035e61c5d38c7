// The session table of an MCP mock: closes by session id or by connection number, each once.
#include "servers/mcp/sessions.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrel::servers::mcp
