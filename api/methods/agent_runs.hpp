#pragma once
// "runner.start" and "scenario.run" for an AI agent: the run's road carries the agent context, so
// every request of the run (and every request its scripts send) puts its host to the context's
// hook before contacting it.
#include <memory>

#include "api/api.hpp"
#include "core/task.hpp"

namespace tavrel::api {

namespace agents {
struct AgentContext;
}

core::Task<ApiResult> agent_runner_start(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const agents::AgentContext> agent);
core::Task<ApiResult> agent_scenario_run(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const agents::AgentContext> agent);

}  // namespace tavrel::api
