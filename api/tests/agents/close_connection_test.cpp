// close_connection: only the calling agent's own connections, the WebSocket close rules checked
// in their order, and other kinds ended whatever code or reason came with them.
#include <gtest/gtest.h>

#include "api/agents/connection_lookups.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/live/message_log.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"

namespace tavrel::api::agents {
namespace close_connection_tests {

using agents_testing::Fixture;

TEST(CloseConnection, OwnConnectionsOnlyAndTheWebSocketRules) {
    Fixture f;
    auto mine = f.api->register_agent("claude-code");
    auto other = f.api->register_agent("cursor");
    auto remember = [&](const session::AgentSession& owner, std::string id, workspace::RequestKind kind) {
        auto reg = agent_connections(*f.api);
        std::lock_guard lock(reg->mu);
        AgentConnection c;
        c.owner = owner.id;
        c.kind = kind;
        c.log = live::MessageLog::create(true);
        reg->entries.emplace(std::move(id), std::move(c));
    };
    remember(*mine, "ws1", workspace::RequestKind::websocket);
    remember(*mine, "tcp1", workspace::RequestKind::tcp);
    remember(*other, "theirs", workspace::RequestKind::websocket);
    auto run = [&](Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = mine;
        return f.run(tools::dispatch_tool(f.api, "close_connection", std::move(call)));
    };
    struct Case {
        Json args;
        std::string_view error;  // empty: closed
    };
    const std::string long_reason(124, 'r');
    const Case cases[] = {
        {nullptr, "No connection '' of yours; open_connection opens one"},
        {Json{{"connectionId", "theirs"}}, "No connection 'theirs' of yours; open_connection opens one"},
        {Json{{"connectionId", "ws1"}, {"code", 70000}},
         "Invalid arguments: invalid value: integer `70000`, expected u16"},
        {Json{{"connectionId", "ws1"}, {"code", "1000"}},
         "Invalid arguments: invalid type: string \"1000\", expected u16"},
        {Json{{"connectionId", "ws1"}, {"code", 999}}, "Close with 1000, or a code from 3000 to 4999"},
        {Json{{"connectionId", "ws1"}, {"code", 1001}}, "Close with 1000, or a code from 3000 to 4999"},
        {Json{{"connectionId", "ws1"}, {"code", 2999}}, "Close with 1000, or a code from 3000 to 4999"},
        {Json{{"connectionId", "ws1"}, {"code", 5000}, {"reason", long_reason}},
         "Close with 1000, or a code from 3000 to 4999"},
        {Json{{"connectionId", "ws1"}, {"reason", long_reason}}, "The close reason can be at most 123 bytes"},
        {Json{{"connectionId", "ws1"}, {"cod", 1000}}, "Invalid arguments: unknown field `cod` (did you mean `code`?)"},
        {Json{{"connectionId", "tcp1"}, {"code", 5}, {"reason", std::string(500, 'x')}}, ""},
        {Json{{"connectionId", "ws1"}, {"code", 4999}, {"reason", std::string(123, 'r')}}, ""},
        // Closed once: still the agent's.
        {Json{{"connectionId", "ws1"}}, ""},
        {Json{{"connectionId", "ws1"}, {"code", 3000}}, ""},
        {Json{{"connectionId", "ws1"}, {"code", 1000}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = run(c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(out->summary, "Closed");
            EXPECT_EQ(out->result, (Json{{"closing", true}}));
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.error);
    }
    auto reg = agent_connections(*f.api);
    std::lock_guard lock(reg->mu);
    EXPECT_EQ(reg->entries.size(), 3u);
}

}  // namespace close_connection_tests
}  // namespace tavrel::api::agents
