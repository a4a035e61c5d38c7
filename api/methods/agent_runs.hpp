#pragma once
// "runner.start" and "scenario.run" for an AI agent: the run's road carries the agent context, so
// every request of the run (and every request its scripts send) puts its host to the context's
// hook before contacting it.
#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/runner/run_records.hpp"
#include "core/task.hpp"

namespace tavrel::api {

namespace session {
struct AgentContext;
}

// One "runner" event of a collection or scenario run; every event of a run an agent started
// carries "agent": true.
void emit_runner_event(Api& api, const std::string& run_id, runner::RunnerEventBody inner, bool agent);

core::Task<ApiResult> agent_runner_start(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const session::AgentContext> agent);
core::Task<ApiResult> agent_scenario_run(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const session::AgentContext> agent);

}  // namespace tavrel::api
