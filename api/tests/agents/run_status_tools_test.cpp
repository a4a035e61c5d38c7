// get_run_status against the real runner state: a run in the slot, finished runs among the
// recent ones, and run ids that name nothing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <exception>
#include "core/expected.hpp"
#include <optional>
#include <string>

#include "api/agents/run_lookups.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/load/load_domain.hpp"
#include "load/store/run_store.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "api/agents/tools/run_status.hpp"
#include "api/runner/runner_state.hpp"
#include "api/session/load_runs.hpp"
#include "load/run/runner.hpp"
#include "api/tests/agents/agent_fixture.hpp"

namespace tavrel::api::agents {
namespace run_status_tools_tests {

using agents_testing::Fixture;

struct Outcome {
    ToolOutcome outcome;
    int progress_reports = 0;
};

Outcome run_tool(Fixture& f, Json args) {
    auto reports = std::make_shared<std::atomic<int>>(0);
    ToolCall call;
    call.arguments = std::move(args);
    call.session = f.api->register_agent("claude");
    call.progress = std::make_shared<const ProgressReporter>(
        [reports](double, std::optional<double> total, const std::string& message) {
            EXPECT_FALSE(total);
            EXPECT_EQ(message, "Collection run in progress");
            ++*reports;
        });
    auto out = f.run(tools::dispatch_tool(f.api, "get_run_status", std::move(call)));
    return {std::move(out), reports->load()};
}

runner::RunResult result(const std::string& name, bool passed) {
    runner::RunResult r;
    r.name = name;
    r.path = name + ".yaml";
    r.passed = passed;
    return r;
}

TEST(RunStatusTools, ArgumentsAndRunIdsThatNameNothing) {
    Fixture f;
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "Invalid arguments: missing field `runId`"},
        {Json{{"runId", "r"}, {"waitSeconds", -1}}, "Invalid arguments: "},
        {Json{{"runId", "r"}, {"waitSeconds", 2.5}}, "Invalid arguments: "},
        {Json{{"runId", 7}}, "Invalid arguments: "},
        {Json{{"runId", "never"}, {"waitSeconds", nullptr}},
         "No collection run 'never' (finished runs are kept for a while only)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = run_tool(f, c.args);
        ASSERT_FALSE(out.outcome);
        EXPECT_EQ(out.outcome.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": "))
            EXPECT_TRUE(out.outcome.error().message.starts_with(c.error)) << out.outcome.error().message;
        else EXPECT_EQ(out.outcome.error().message, c.error);
        EXPECT_EQ(out.progress_reports, 0);
    }
}

TEST(RunStatusTools, ARunInProgressIsStillRunningWhenTheWaitIsUp) {
    Fixture f;
    auto state = runner::runner_state(*f.api);
    ASSERT_TRUE(state->claim("run-1", {}));
    const Json still = {
        {"status", "running"}, {"runId", "run-1"}, {"hint", "Call get_run_status with this runId for the results."}};
    // 0 looks once and does not wait.
    auto now = run_tool(f, Json{{"runId", "run-1"}, {"waitSeconds", 0}});
    ASSERT_TRUE(now.outcome) << now.outcome.error().message;
    EXPECT_EQ(now.outcome->summary, "Still running");
    EXPECT_EQ(now.outcome->result.dump(), still.dump());
    EXPECT_EQ(now.progress_reports, 0);
    // Waiting, it reports progress while it looks again.
    auto waited = run_tool(f, Json::array({"run-1", 1}));
    ASSERT_TRUE(waited.outcome);
    EXPECT_EQ(waited.outcome->result.dump(), still.dump());
    EXPECT_GE(waited.progress_reports, 1);
    // Another run id is not this run.
    auto other = run_tool(f, Json{{"runId", "run-2"}, {"waitSeconds", 0}});
    ASSERT_FALSE(other.outcome);
}

TEST(RunStatusTools, AFinishedRunWithItsSummaryAndFailures) {
    Fixture f;
    auto state = runner::runner_state(*f.api);
    runner::StoredRun one;
    one.summary.requests = 1;
    one.summary.tests_passed = 3;
    one.summary.tests_skipped = 2;
    one.results = {result("Only", true)};
    state->add_recent("run-1", std::make_shared<const runner::StoredRun>(one));

    // A finished run needs the open workspace for its secrets.
    auto closed = run_tool(f, Json{{"runId", "run-1"}});
    ASSERT_FALSE(closed.outcome);
    EXPECT_TRUE(closed.outcome.error().message.starts_with("No workspace is open in Tavrel."));

    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", "tok-31337-secret"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env);
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));

    auto done = run_tool(f, Json{{"runId", "run-1"}});
    ASSERT_TRUE(done.outcome) << done.outcome.error().message;
    EXPECT_EQ(done.outcome->summary, "1 request · 0 failed · tests 3/3");
    EXPECT_EQ(done.outcome->result.dump(), Json({{"status", "finished"},
                                                 {"runId", "run-1"},
                                                 {"summary", rec::to_value(one.summary)},
                                                 {"failures", Json::array()}})
                                               .dump());
    EXPECT_FALSE(done.outcome->target);

    // 120 failed requests: 50 entries, in run order; the passed flag alone decides (a skipped row
    // that did not pass is listed), and passed and skipped tests are left out.
    runner::StoredRun many;
    many.summary.requests = 122;
    many.summary.failed = 120;
    auto skipped = result("Skipped", false);
    skipped.skipped = true;
    many.results.push_back(skipped);
    auto first = result("First", false);
    first.iteration = 1;
    first.status = 500;
    first.error = "sent tok-31337-secret";
    first.tests = {
        {"ok", true, false, std::nullopt}, {"body", false, false, "expected 1"}, {"later", false, true, std::nullopt}};
    first.script_errors = {"boom"};
    first.unresolved = {"host"};
    many.results.push_back(first);
    many.results.push_back(result("Fine", true));
    for (int i = 0; i < 119; ++i) many.results.push_back(result("F" + std::to_string(i), false));
    state->add_recent("run-2", std::make_shared<const runner::StoredRun>(many));
    auto failing = run_tool(f, Json{{"runId", "run-2"}, {"waitSeconds", 0}});
    ASSERT_TRUE(failing.outcome);
    EXPECT_EQ(failing.outcome->summary, "122 requests · 120 failed · tests 0/0");
    const auto& failures = failing.outcome->result["failures"];
    ASSERT_EQ(failures.size(), 50u);
    EXPECT_EQ(failures[0]["name"], "Skipped");
    EXPECT_EQ(failures[1].dump(), Json({{"name", "First"},
                                        {"path", "First.yaml"},
                                        {"iteration", 2},
                                        {"status", 500},
                                        {"error", "sent {{token}}"},
                                        {"failedTests", Json::array({Json{{"name", "body"}, {"error", "expected 1"}}})},
                                        {"scriptErrors", Json::array({"boom"})},
                                        {"unresolvedVariables", Json::array({"host"})}})
                                      .dump());
    EXPECT_EQ(failures[2]["status"], nullptr);
    EXPECT_EQ(failures[2]["error"], nullptr);
    EXPECT_EQ(failures[49]["name"], "F47");
}

// The summary holds only counts: a secret whose value is a word of it leaves it as it is, while
// the same word in the run's values is hidden.
TEST(RunStatusTools, TheSummaryOfAFinishedRunIsNotRedacted) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", "word"}, {"value", "tests"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env);
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));
    auto state = runner::runner_state(*f.api);
    runner::StoredRun run;
    run.summary.requests = 2;
    run.summary.failed = 1;
    run.summary.tests_passed = 1;
    auto broken = result("Broken", false);
    broken.error = "no tests ran";
    run.results = {result("Only", true), broken};
    state->add_recent("run-1", std::make_shared<const runner::StoredRun>(run));

    auto done = run_tool(f, Json{{"runId", "run-1"}});
    ASSERT_TRUE(done.outcome) << done.outcome.error().message;
    EXPECT_EQ(done.outcome->summary, "2 requests \u00b7 1 failed \u00b7 tests 1/1");
    EXPECT_EQ(done.outcome->result["failures"][0]["error"], "no {{word}} ran") << done.outcome->result.dump();
}

// The wait is an operation of its own: the run id and the time are what it is given, never what
// the call's arguments say.
TEST(RunStatusTools, WaitForRunTakesTheRunAndTheTimeItIsGiven) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    auto state = runner::runner_state(*f.api);
    ASSERT_TRUE(state->claim("run-1", {}));
    runner::StoredRun done;
    done.summary.requests = 2;
    done.results = {result("A", true), result("B", true)};
    state->add_recent("run-2", std::make_shared<const runner::StoredRun>(done));
    ToolCall call;
    call.arguments = Json{{"runId", "run-2"}, {"waitSeconds", "soon"}};
    call.session = f.api->register_agent("claude");

    auto running = f.run(tools::wait_for_run(0, f.api, call, "run-1"));
    ASSERT_TRUE(running) << running.error().message;
    EXPECT_EQ(running->summary, "Still running");
    EXPECT_EQ(running->result["runId"], "run-1");
    EXPECT_FALSE(running->target);

    auto finished = f.run(tools::wait_for_run(std::nullopt, f.api, call, "run-2"));
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_EQ(finished->summary, "2 requests \u00b7 0 failed \u00b7 tests 0/0");
    EXPECT_EQ(finished->result["status"], "finished");
    EXPECT_FALSE(finished->target);

    auto none = f.run(tools::wait_for_run(5, f.api, call, "run-3"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No collection run 'run-3' (finished runs are kept for a while only)");
}

// A call cancelled while the wait pauses answers without the pause running out. The call runs on
// a runtime of the test's own, run only while it has work ready: a pause that lasted until its
// timer fired would leave the call unanswered once the cancellation had been handled.
TEST(RunStatusTools, ACancelledCallEndsThePauseAndIsStillRunning) {
    Fixture f;
    auto state = runner::runner_state(*f.api);
    ASSERT_TRUE(state->claim("run-1", {}));
    boost::asio::io_context io;
    int reports = 0;
    ToolCall call;
    call.arguments = Json{{"runId", "run-1"}, {"waitSeconds", 600}};
    call.session = f.api->register_agent("claude");
    const auto cancel = call.cancel;
    call.progress = std::make_shared<const ProgressReporter>([&](double, std::optional<double>, const std::string&) {
        // Handled once the pause that follows the report has begun.
        if (++reports == 1) boost::asio::post(io, [cancel] { cancel.cancel(); });
    });
    std::optional<ToolOutcome> answer;
    boost::asio::co_spawn(io, tools::dispatch_tool(f.api, "get_run_status", std::move(call)),
                          [&](std::exception_ptr e, ToolOutcome out) {
                              EXPECT_FALSE(e);
                              answer = std::move(out);
                          });
    while (io.poll() > 0) {
    }
    EXPECT_TRUE(cancel.cancelled());
    ASSERT_TRUE(answer) << "the call kept waiting after it was cancelled";
    ASSERT_TRUE(*answer) << answer->error().message;
    EXPECT_EQ((*answer)->summary, "Still running");
    EXPECT_EQ(reports, 1);
    // The run goes on.
    EXPECT_EQ(state->active_run(), "run-1");
}

// The load run's wait too: a call cancelled while it pauses answers at once that the run is still
// running (on a runtime of the test's own, as above), and the run goes on.
TEST(LoadTestStatusTool, ACancelledCallEndsThePauseAndIsStillRunning) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto ws = *f.api->workspace_snapshot();
    auto runs_dir = load::runs_dir_of(*f.api, ws, "quick");
    ASSERT_TRUE(runs_dir);
    results::ActiveLoadRun view;
    view.run_id = "L1";
    view.test_id = "quick";
    view.planned_ms = 60000;
    ASSERT_TRUE(f.api->load_runs().occupy(view, *runs_dir, [] {
        return std::expected<::tavrel::load::run::StopHandle, std::string>(::tavrel::load::run::StopHandle{});
    }));
    boost::asio::io_context io;
    int reports = 0;
    ToolCall call;
    call.session = f.api->register_agent("claude");
    const auto cancel = call.cancel;
    call.progress =
        std::make_shared<const ProgressReporter>([&](double, std::optional<double> total, const std::string& message) {
            EXPECT_EQ(total, 60.0);
            EXPECT_EQ(message, "Load test running");
            if (++reports == 1) boost::asio::post(io, [cancel] { cancel.cancel(); });
        });
    std::optional<ToolOutcome> answer;
    boost::asio::co_spawn(io, tools::wait_for_load_run(f.api, std::move(call), "quick", "L1", 600, true),
                          [&](std::exception_ptr e, ToolOutcome out) {
                              EXPECT_FALSE(e);
                              answer = std::move(out);
                          });
    while (io.poll() > 0) {
    }
    EXPECT_TRUE(cancel.cancelled());
    const auto still = f.api->load_runs().status_snapshot();
    f.api->load_runs().store_finished("L1", workspace::Summary{});
    ASSERT_TRUE(answer) << "the wait kept pausing after the call was cancelled";
    ASSERT_TRUE(*answer) << answer->error().message;
    EXPECT_EQ((*answer)->summary, "Still running");
    EXPECT_EQ((*answer)->result["status"], "running");
    EXPECT_EQ((*answer)->result["runId"], "L1");
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->run_id, "L1");
}

std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(LoadTestStatusTool, ArgumentsNamesAndSavedRuns) {
    Fixture f;
    auto status = [&](Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = f.api->register_agent("claude");
        return f.run(tools::dispatch_tool(f.api, "get_load_test_status", std::move(call)));
    };
    auto closed = status(Json{{"name", "Peak"}, {"runId", "r"}});
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().message.starts_with("No workspace is open in Tavrel."));

    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto ws = *f.api->workspace_snapshot();
    workspace::LoadTest peak;
    peak.name = "Peak";
    auto id = ws.create_load_test(peak);
    ASSERT_TRUE(id);
    const std::string run_id = "0b7c3e7e-2f6a-4c1e-9d7a-5f4b3a2c1d0e";
    workspace::Summary saved;
    saved.passed = true;
    saved.duration_ms = 60000;
    saved.totals.rps = 1234.6;
    saved.points.resize(2);
    saved.error = "none";
    auto dir = load::runs_dir_of(*f.api, ws, *id);
    ASSERT_TRUE(dir);
    ::tavrel::load::store::save_load_run(*dir, run_id, saved);

    struct Case {
        Json args;
        ToolErrorKind kind;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), ToolErrorKind::Invalid, "Invalid arguments: missing field `name`"},
        {Json{{"name", "Peak"}}, ToolErrorKind::Invalid, "Invalid arguments: missing field `runId`"},
        {Json{{"name", "Peak"}, {"runId", run_id}, {"waitSeconds", -3}}, ToolErrorKind::Invalid, "Invalid arguments: "},
        {Json{{"name", "Valley"}, {"runId", run_id}}, ToolErrorKind::Invalid,
         "Load test 'Valley' not found (list_load_tests)"},
        // Never seen running: one read, then the run is unknown.
        {Json{{"name", "Peak"}, {"runId", "0b7c3e7e-0000-4000-8000-000000000000"}}, ToolErrorKind::Invalid,
         "No run '0b7c3e7e-0000-4000-8000-000000000000' of this load test (list_load_tests)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = status(c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, c.kind);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }

    auto done = status(Json{{"name", " peak "}, {"runId", run_id}, {"waitSeconds", 0}});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->summary, "Passed · 1235 req/s");
    EXPECT_FALSE(done->target);
    // The stored form without its timeline: the last member takes the place of "points".
    const auto stored = load::read_stored_run(*f.api, ws, *id, run_id);
    ASSERT_TRUE(stored);
    const Json whole = stored->to_value();
    auto keys = keys_of(whole);
    const auto at = std::find(keys.begin(), keys.end(), "points");
    ASSERT_NE(at, keys.end());
    ASSERT_NE(keys.back(), "points");
    *at = keys.back();
    keys.pop_back();
    keys.push_back("status");
    keys.push_back("runId");
    EXPECT_EQ(keys_of(done->result), keys);
    EXPECT_EQ(done->result["status"], "finished");
    EXPECT_EQ(done->result["runId"], run_id);
    EXPECT_EQ(done->result["totals"], whole["totals"]);
    EXPECT_EQ(done->result[keys_of(whole).back()], whole[keys_of(whole).back()]);
}

}  // namespace run_status_tools_tests
}  // namespace tavrel::api::agents
