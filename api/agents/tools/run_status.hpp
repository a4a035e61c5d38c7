#pragma once
// What the tools that wait for runs share: the wait the agent allows, the wait for a collection
// run and a finished collection run as the agent sees it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "core/task.hpp"
#include "api/runner/run_records.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents::tools {

// The given seconds, at most 600; 45 when none are given.
std::chrono::seconds wait_limit(std::optional<std::uint64_t> seconds);

// The failures of a finished run, taken one at a time: the rows that did not pass (their passed
// flag alone decides), in run order, at most `left` more.
struct RunFailures {
    std::span<const runner::RunResult> rows;  // the rows not looked at yet
    std::size_t left = 50;
};
// The next failure: "name", "path", "iteration" (from 1), "status", "error", "failedTests",
// "scriptErrors", "unresolvedVariables"; none once the rows or `left` run out.
std::optional<Json> failure_for_agent(RunFailures& failures);

// The failed tests of one row, taken one at a time: those that neither passed nor were skipped.
struct FailedTests {
    std::span<const runner::TestResult> tests;  // the tests not looked at yet
};
// The next failed test: "name", "error" (null when it has none); none once the tests run out.
std::optional<Json> failed_tests_for_agent(FailedTests& tests);

// {"status": "finished", "runId", "summary", "failures"} and the line
// "3 requests · 1 failed · tests 4/5".
ToolOutput run_result_for_agent(const std::string& run_id, const runner::StoredRun& run);

// Waits for the collection run `run_id` within the time the agent allows (`wait_seconds`, as
// wait_limit takes it), looking four times a second and reporting progress to `call` before each
// pause: the finished run as run_result_for_agent gives it, its value redacted (the open
// workspace is needed for that); "Still running" when the time is up or the call is cancelled;
// an error for a run id that is neither running nor among the finished runs. Never a target.
core::Task<ToolOutcome> wait_for_run(std::optional<std::uint64_t> wait_seconds, std::shared_ptr<session::Core> api,
                                     ToolCall call, std::string run_id);

// Waits for the load run `run_id` of the test `test_id` within the time the agent allows: "Still
// running" with the run's snapshot, or the saved result once it has ended. A run that ended is
// looked for up to 40 times, 250 ms apart, when it was seen running (`seen_running`: the caller
// started it) or is seen running now; else once, and then it is no run of this test.
core::Task<ToolOutcome> wait_for_load_run(std::shared_ptr<session::Core> api, ToolCall call, std::string test_id,
                                          std::string run_id, std::optional<std::uint64_t> wait_seconds,
                                          bool seen_running);

}  // namespace tavrel::api::agents::tools
