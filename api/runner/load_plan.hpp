#pragma once
// What a load test's plan is built from, as the "load" methods start a run and the agent tools
// ask about its hosts: the data file's rows, the open workspace's variable layers and the request
// settings (load/run/plan.hpp builds the plan).
#include "core/expected.hpp"
#include <string>
#include <vector>

#include "api/session/core.hpp"
#include "core/task.hpp"
#include "load/run/plan.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::runner {

// The plan's inputs of `test` in `ws`, or the data file's problem ("invalidInput"). The data file
// is read on the blocking pool.
core::Task<std::expected<::tavrel::load::run::PlanInputs, ApiError>> load_plan_inputs(session::Core& core,
                                                                                      workspace::Workspace ws,
                                                                                      workspace::LoadTest test,
                                                                                      workspace::Settings settings);

}  // namespace tavrel::api::runner
