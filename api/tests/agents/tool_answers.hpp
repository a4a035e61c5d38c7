#pragma once
// Running a tool body as an agent would while the test plays the user in the window: the
// question arrives as a "confirm" event, is read back through "agent.state" and answered through
// "agent.answer".
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"

namespace tavrel::api::agents_testing {

inline constexpr std::string_view kNoWorkspaceAdvice =
    "No workspace is open in Tavrel. Ask the user which folder to use (a .tavrel folder in the repository is a "
    "good default) and call open_workspace.";

struct ToolRun {
    Fixture& f;
    session::SessionPtr session;
    std::size_t confirms_seen = 0;

    explicit ToolRun(Fixture& fixture) : f(fixture), session(fixture.api->register_agent("claude-code")) {}

    std::future<agents::ToolOutcome> start(const std::string& name, Json args) {
        agents::ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.spawn(agents::tools::dispatch_tool(f.api, name, std::move(call)));
    }
    // A tool that must end without putting any question.
    agents::ToolOutcome run(const std::string& name, Json args) {
        auto out = start(name, std::move(args));
        EXPECT_EQ(out.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return out.get();
    }
    // The next question as "agent.state" lists it.
    Json next_question() {
        auto e = f.sink->wait_for([](const Json& j) { return j["type"] == "confirm"; }, confirms_seen);
        EXPECT_TRUE(e.has_value()) << "no question was put";
        if (!e) return Json::object();
        ++confirms_seen;
        const auto id = (*e)["request"]["id"];
        auto state = f.call("agent.state");
        EXPECT_TRUE(state);
        for (const auto& q : (*state)["pending"])
            if (q["id"] == id) return q;
        ADD_FAILURE() << "the question is not pending";
        return (*e)["request"];
    }
    void answer(const Json& question, bool allow, bool for_session = false) {
        auto r = f.call("agent.answer", Json{{"id", question["id"]}, {"allow", allow}, {"forSession", for_session}});
        ASSERT_TRUE(r) << r.error().message;
    }
    // Starts the tool, answers its one question and gives the outcome; `seen` gets the question.
    agents::ToolOutcome run_answering(const std::string& name, Json args, bool allow, Json* seen = nullptr) {
        auto out = start(name, std::move(args));
        auto q = next_question();
        if (seen) *seen = q;
        answer(q, allow);
        EXPECT_EQ(out.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return out.get();
    }
    // How many questions were put so far.
    std::size_t questions_put() {
        std::size_t n = 0;
        for (const auto& e : f.sink->agent_events())
            if (e["type"] == "confirm") ++n;
        return n;
    }
};

}  // namespace tavrel::api::agents_testing
