#pragma once
// What a load test's plan is built from, as the "load" methods start a run and the agent tools
// ask about its hosts: the data file's rows, the open workspace's variable layers and the request
// settings (load/run/plan.hpp builds the plan).
#include "core/expected.hpp"
#include <string>
#include <vector>

#include "api/session/core.hpp"
#include "load/run/plan.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::runner {

// The plan's inputs of `test` in `ws`, or the data file's problem ("invalidInput"). Blocking: the
// data file is read.
std::expected<::tavrel::load::run::PlanInputs, ApiError> load_plan_inputs(session::Core& core,
                                                                          const workspace::Workspace& ws,
                                                                          const workspace::LoadTest& test,
                                                                          const workspace::Settings& settings);

// The hosts the test's targets reach with the values of its data file's rows, with the open
// workspace's variables; none when there is no workspace or the file cannot be read (the start
// reports that). Nothing is sent. Blocking: the data file is read.
std::vector<std::string> data_row_hosts(session::Core& core, const workspace::LoadTest& test);

}  // namespace tavrel::api::runner
