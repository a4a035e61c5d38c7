#pragma once
// What the tools that wait for runs share: the wait the agent allows, the wait for a collection
// run and a finished collection run as the agent sees it.
#include <chrono>
#include <cstdint>
#include <optional>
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

// The rows of a run that did not pass (their passed flag alone decides), in run order, at most `limit`:
// "name", "path", "iteration" (from 1), "status", "error", "failedTests", "scriptErrors",
// "unresolvedVariables".
Json run_failures_for_agent(const std::vector<runner::RunResult>& results, std::size_t limit);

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
