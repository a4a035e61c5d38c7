#include <gtest/gtest.h>

#include "api/session/agent_records.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"

namespace tavrel::api::agents {
namespace {

using agents_testing::Fixture;

TEST(AgentDisplayName, FollowsTheKnownClientsThenTheRawName) {
    struct Case {
        std::string_view client;
        std::string_view shown;
    };
    constexpr Case cases[] = {
        {"Claude-Code", "Claude Code"},
        {"claude-code-vscode", "Claude Code"},
        {"CLAUDE-CODE 1.2", "Claude Code"},
        {"claude-ai", "Claude"},
        {"Claude Code", "Claude"},
        {"ClaudeDesktop", "Claude"},
        {"Visual Studio Code - Insiders", "VS Code"},
        {"vscode-copilot", "VS Code"},
        {"VS Code", "VS Code"},
        {"zedd", "Zed"},
        {"my-zed", "my-zed"},
        {"codex-Tavrel", "An AI agent"},
        {"", "An AI agent"},
        {"   ", "An AI agent"},
        {"  My Agent  ", "My Agent"},
        {"a\tb\nc", "abc"},
        {"\x07", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(session::display_name(c.client), c.shown);
    }
    const std::string sixty(60, 'x');
    EXPECT_EQ(session::display_name(sixty), std::string(40, 'x'));
    EXPECT_EQ(session::display_name("\t" + std::string(45, 'y')), std::string(40, 'y'));
}

TEST(AgentSessions, RegisterUnregisterAndTheSessionsEvents) {
    Fixture f;
    auto a = f.api->register_agent("claude-code");
    auto b = f.api->register_agent("claude-code");
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(a->id.size(), 36u);
    EXPECT_EQ(a->id[14], '4');
    auto events = f.sink->of_type("sessions");
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[1]["sessions"].size(), 2u);
    EXPECT_EQ(events[1]["sessions"][0]["id"], a->id);
    EXPECT_EQ(events[1]["sessions"][0]["client"], "Claude Code");
    EXPECT_TRUE(events[1]["sessions"][0]["connectedAt"].is_number_float());

    f.api->unregister_agent(a);
    f.api->unregister_agent(a);
    EXPECT_TRUE(a->cancel.cancelled());
    events = f.sink->of_type("sessions");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["sessions"].size(), 1u);
}

TEST(AgentActivityLog, KeepsTheNewest200AndFinishesByIdOnly) {
    Fixture f;
    auto s = f.api->register_agent("codex");
    const auto first = f.api->start_agent_activity(*s, "get_workspace", "Get the open workspace");
    for (int i = 0; i < 200; ++i) f.api->start_agent_activity(*s, "list_requests", "List requests");
    auto state = f.call("agent.state");
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["activity"].size(), 200u);
    f.sink->clear();
    f.api->finish_agent_activity(first, session::ActivityStatus::done, "gone", std::nullopt);
    EXPECT_TRUE(f.sink->agent_events().empty());

    const auto id = f.api->start_agent_activity(*s, "read_request", "Read a request: a/b");
    auto running = f.sink->of_type("activity").back()["entry"];
    EXPECT_TRUE(running["detail"].is_null());
    EXPECT_TRUE(running["durationMs"].is_null());
    EXPECT_TRUE(running["target"].is_null());
    EXPECT_EQ(running["status"], "running");
    f.api->finish_agent_activity(id, session::ActivityStatus::done, "1 request",
                                 session::OpenTarget{session::TargetRequest{"a/b"}});
    auto done = f.sink->of_type("activity").back()["entry"];
    std::vector<std::string> keys;
    for (auto it = done.begin(); it != done.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "client", "tool", "title", "status", "detail",
                                              "startedAt", "durationMs", "target"}));
    EXPECT_EQ(done["status"], "done");
    EXPECT_GE(done["durationMs"].get<double>(), 0.0);
    EXPECT_EQ(done["target"], (Json{{"type", "request"}, {"path", "a/b"}}));
}

}  // namespace
}  // namespace tavrel::api::agents
