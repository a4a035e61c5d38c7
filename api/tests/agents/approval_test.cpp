#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "api/agents/approval.hpp"
#include "api/session/agents.hpp"
#include "api/session/questions.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "core/runtime/clock.hpp"
#include "testsupport/wait.hpp"

namespace tavrel::api::agents {
namespace {

using agents_testing::Fixture;
using Outcome = std::expected<bool, ToolError>;

ApprovalRequest question(bool session_option = true) {
    ApprovalRequest q;
    q.title = "Send requests?";
    q.message = "Claude Code wants to send requests to:";
    q.items = {"api.example.com"};
    q.confirm_label = "Send";
    q.session_option = session_option;
    q.kind = session::ConfirmKind::traffic;
    return q;
}

// Asks on the fixture's runtime; the call record lives in the returned holder.
struct Asking {
    std::shared_ptr<ToolCall> call;
    std::future<Outcome> outcome;
};

core::Task<Outcome> ask(std::shared_ptr<Api> api, ApprovalRequest q, std::shared_ptr<ToolCall> call) {
    co_return co_await ask_user_approval(std::move(api), std::move(q), *call);
}

Asking start(Fixture& f, const session::SessionPtr& s, ApprovalRequest q = question()) {
    auto call = std::make_shared<ToolCall>();
    call->session = s;
    auto task = ask(f.api, std::move(q), call);
    return {call, f.spawn(std::move(task))};
}

// The id of the next "confirm" event after `seen` of them.
std::string wait_confirm(Fixture& f, std::size_t seen = 0) {
    auto e = f.sink->wait_for([](const Json& j) { return j["type"] == "confirm"; }, seen);
    EXPECT_TRUE(e.has_value());
    return e ? (*e)["request"]["id"].get<std::string>() : std::string();
}

Outcome finish(Asking& a) {
    EXPECT_EQ(a.outcome.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return a.outcome.get();
}

TEST(CapItems, KeepsThirtyLinesAndCountsTheRest) {
    auto lines = [](int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back("line " + std::to_string(i));
        return v;
    };
    EXPECT_EQ(cap_items(lines(30)), lines(30));
    auto one_more = cap_items(lines(31));
    ASSERT_EQ(one_more.size(), 31u);
    EXPECT_EQ(one_more.back(), "\u2026 and 1 more");
    auto many = cap_items(lines(100));
    ASSERT_EQ(many.size(), 31u);
    EXPECT_EQ(many[29], "line 29");
    EXPECT_EQ(many.back(), "\u2026 and 70 more");
}

TEST(DescribeToolCall, TitleAndSubjectFromTheRawArguments) {
    struct Case {
        std::string_view tool;
        const char* args;
        std::string_view title;
    };
    const Case cases[] = {
        {"get_workspace", "{}", "Get the open workspace"},
        {"send_request", R"({"request":{"url":"https://x.test/a"}})", "Send a request: GET https://x.test/a"},
        {"send_request", R"({"path":"Users/Get.yaml","request":{"url":"u"}})", "Send a request: Users/Get.yaml"},
        {"send_request", R"({"request":{"method":"POST","url":"u"}})", "Send a request: POST u"},
        {"delete_items", R"({"paths":["a","b"],"servers":["s"],"loadTests":"x"})", "Delete: 3 items"},
        {"save_requests", R"({"requests":[{}]})", "Save requests: 1 request"},
        {"save_requests", R"({"requests":{}})", "Save requests: 0 requests"},
        {"set_active_environment", "{}", "Switch environment: none"},
        {"set_active_environment", R"({"name":""})", "Switch environment"},
        {"export_request", R"({"path":"a.yaml","format":"go"})", "Export as code: a.yaml as go"},
        {"run_collection", "{}", "Run a collection: collection"},
        {"import", R"({"path":"","url":"https://u","file":"f"})", "Import: https://u"},
        {"read_request", R"({"path":7})", "Read a request"},
        {"read_request", "[1,2]", "Read a request"},
        {"no_such_tool", R"({"path":"p"})", "no_such_tool"},
        {"open_connection", R"({"request":{"url":"ws://h"}})", "Open a connection: ws://h"},
        {"move_scenario", R"({"folder":"Shop"})", "Move or rename scenarios: Shop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        EXPECT_EQ(describe_tool_call(c.tool, Json::parse(c.args)), c.title);
    }
}

TEST(UserApproval, AllowFromTheFrontEndApprovesAndClosesTheQuestion) {
    Fixture f;
    auto s = f.api->register_agent("claude-code");
    auto a = start(f, s);
    const auto id = wait_confirm(f);
    auto state = f.call("agent.state");
    ASSERT_TRUE(state);
    ASSERT_EQ((*state)["pending"].size(), 1u);
    const auto& q = (*state)["pending"][0];
    EXPECT_EQ(q["kind"], "traffic");
    EXPECT_EQ(q["client"], "Claude Code");
    EXPECT_TRUE(q["expiresAt"].is_number_float());

    auto answered = f.call("agent.answer", Json{{"id", id}, {"allow", true}, {"forSession", true}});
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_TRUE(answered->is_null());
    auto out = finish(a);
    ASSERT_TRUE(out);
    EXPECT_TRUE(*out);
    EXPECT_EQ(f.sink->of_type("confirmClosed").size(), 1u);

    auto again = f.call("agent.answer", Json{{"id", id}, {"allow", true}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::not_found);
    EXPECT_EQ(again.error().message, "That question was already answered or has expired");
    EXPECT_EQ(f.sink->of_type("confirmClosed").size(), 1u);
}

TEST(UserApproval, ForSessionOnlyWhereTheQuestionOfferedIt) {
    Fixture f;
    auto s = f.api->register_agent("codex");
    auto a = start(f, s, question(false));
    const auto id = wait_confirm(f);
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", id}, {"allow", true}, {"forSession", true}}));
    auto out = finish(a);
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
}

TEST(UserApproval, EveryOtherEndRefuses) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, const session::SessionPtr&, Asking&, const std::string& id)> end;
        ToolErrorKind kind;
        std::string_view message;
    };
    const Case cases[] = {
        {"declined",
         [](Fixture& f, const session::SessionPtr&, Asking&, const std::string& id) {
             ASSERT_TRUE(f.call("agent.answer", Json{{"id", id}, {"allow", false}}));
         },
         ToolErrorKind::Denied, "The user declined this in Tavrel."},
        {"disconnected",
         [](Fixture& f, const session::SessionPtr& s, Asking&, const std::string&) {
             ASSERT_TRUE(f.call("agent.disconnect", Json{{"sessionId", s->id}}));
         },
         ToolErrorKind::Denied, "The user disconnected this agent in Tavrel."},
        {"cancelled",
         [](Fixture&, const session::SessionPtr&, Asking& a, const std::string&) { a.call->cancel.cancel(); },
         ToolErrorKind::Failed, "Cancelled."},
        {"channel closed",
         [](Fixture& f, const session::SessionPtr&, Asking&, const std::string&) {
             session::close_all_questions(*f.api);
         },
         ToolErrorKind::Denied,
         "No answer from the user in Tavrel in time; nothing was done. Ask the user before trying again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto s = f.api->register_agent("claude");
        auto a = start(f, s);
        const auto id = wait_confirm(f);
        c.end(f, s, a, id);
        auto out = finish(a);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, c.kind);
        EXPECT_EQ(out.error().message, c.message);
        auto state = f.call("agent.state");
        EXPECT_TRUE((*state)["pending"].empty());
        EXPECT_EQ(f.sink->of_type("confirmClosed").size(), 1u);
    }
}

// A refusal that finds the call already cancelled keeps its own text; only its kind turns Failed.
// The asking task's strand is held while both happen, so it sees the answer and the cancellation
// together.
TEST(UserApproval, ADeclineMeetingACancelledCallKeepsItsText) {
    Fixture f;
    auto s = f.api->register_agent("claude");
    auto call = std::make_shared<ToolCall>();
    call->session = s;
    auto strand = core::runtime::fresh_strand(f.io);
    auto outcome = boost::asio::co_spawn(strand, ask(f.api, question(), call), boost::asio::use_future);
    const auto id = wait_confirm(f);
    std::promise<void> release;
    std::promise<void> holding;
    boost::asio::post(strand, [&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", id}, {"allow", false}}));
    call->cancel.cancel();
    release.set_value();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto out = outcome.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Failed);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
}

TEST(UserApproval, HeadlessRefusesWithoutAsking) {
    Fixture f;
    f.api->set_headless(true);
    auto s = f.api->register_agent("claude");
    auto q = question();
    q.title = "Start program??";
    auto a = start(f, s, q);
    auto out = finish(a);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    EXPECT_EQ(out.error().message,
              "Start program needs the user's approval in the Tavrel app, which is not open. Ask the user to open "
              "Tavrel and try again.");
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST(UserApproval, OneQuestionOfASessionAtATime) {
    Fixture f;
    auto s = f.api->register_agent("claude");
    auto first = start(f, s);
    auto second = start(f, s);
    const auto id1 = wait_confirm(f);
    // The second question waits for the first: only one is open.
    auto state = f.call("agent.state");
    EXPECT_EQ((*state)["pending"].size(), 1u);
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", id1}, {"allow", false}}));
    const auto id2 = wait_confirm(f, 1);
    EXPECT_NE(id1, id2);
    ASSERT_TRUE(f.call("agent.answer", Json{{"id", id2}, {"allow", true}}));
    auto a = finish(first);
    auto b = finish(second);
    EXPECT_EQ(a.has_value() + b.has_value(), 1);
}

// The question waits its whole 55 seconds, reporting progress every 5, then refuses. The time is
// a manual clock's: each report is awaited before the next 5 seconds pass.
TEST(UserApproval, UnansweredQuestionTimesOutToDenied) {
    Fixture f;
    auto clock = std::make_shared<core::runtime::ManualClock>();
    f.api->set_clock(clock);
    auto s = f.api->register_agent("claude");
    auto reports = std::make_shared<std::atomic<int>>(0);
    auto call = std::make_shared<ToolCall>();
    call->session = s;
    call->progress = std::make_shared<const ProgressReporter>(
        [reports](double progress, std::optional<double> total, const std::string& message) {
            EXPECT_GE(progress, 4.0);
            EXPECT_FALSE(total);
            EXPECT_EQ(message, "Waiting for the user's answer in Tavrel");
            ++*reports;
        });
    Asking a{call, f.spawn(ask(f.api, question(), call))};
    wait_confirm(f);
    for (int seconds = 5; seconds < 55; seconds += 5) {
        clock->advance(std::chrono::seconds(5));
        ASSERT_TRUE(testsupport::eventually([&] { return reports->load() == seconds / 5; })) << seconds;
    }
    clock->advance(std::chrono::seconds(4));
    EXPECT_EQ(a.outcome.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "the question ended before its 55 seconds";
    clock->advance(std::chrono::seconds(1));
    auto out = finish(a);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    EXPECT_EQ(out.error().message,
              "No answer from the user in Tavrel in time; nothing was done. Ask the user before trying again.");
    EXPECT_GE(reports->load(), 5);
    auto state = f.call("agent.state");
    EXPECT_TRUE((*state)["pending"].empty());
    EXPECT_EQ(f.sink->of_type("confirmClosed").size(), 1u);
}

TEST(AgentMethods, ParametersAndUnknownNames) {
    Fixture f;
    auto state = f.call("agent.state", Json(42));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->dump(), R"({"sessions":[],"activity":[],"pending":[]})");
    auto missing = f.call("agent.answer", Json{{"id", "x"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::invalid_input);
    EXPECT_NE(missing.error().message.find("missing field `allow`"), std::string::npos) << missing.error().message;
    for (const auto* name : {"agent.status", "agent.sessions"}) {
        auto r = f.call(name);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, std::string("Unknown method '") + name + "'");
    }
    // No session id, as null, an empty object or a null member, disconnects every agent.
    for (const auto& every : {Json(), Json::object(), Json{{"sessionId", nullptr}}, Json::array()}) {
        SCOPED_TRACE(every.dump());
        f.api->register_agent("a");
        f.api->register_agent("b");
        f.api->register_agent("c");
        f.sink->clear();
        ASSERT_TRUE(f.call("agent.disconnect", Json{{"sessionId", "nobody"}}));
        EXPECT_TRUE(f.sink->agent_events().empty());
        ASSERT_TRUE(f.call("agent.disconnect", every));
        auto events = f.sink->of_type("sessions");
        ASSERT_EQ(events.size(), 3u);
        EXPECT_TRUE(events.back()["sessions"].empty());
    }
}

}  // namespace
}  // namespace tavrel::api::agents
