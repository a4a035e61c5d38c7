#pragma once
// The "load" domain: its methods, and the start of the one load run once its plan is ready and
// every host it sends to is local or confirmed. The run's slot, its live view and the stored runs
// are the session layer's (api/session/load_runs.hpp), the plan's inputs the runner's
// (api/runner/load_plan.hpp); their names stay here for the domain's users.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/load/records.hpp"
#include "api/runner/load_plan.hpp"
#include "api/session/load_runs.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::load {

using session::load_runs_of_test;
using session::LoadRuns;
using session::read_run;
using session::read_stored_run;
using session::runs_dir_of;

// "load.start": the start result {"runId", "plannedMs", "targets": [[name, request], ...]}.
// `host_hook`: set for an AI agent's work; every host the plan names (token endpoints and the
// hosts of each data row too, local ones included) must pass it before anything is sent, and a
// refused one ends the start with the hook's message; during the run every request built per
// send puts its host to it as well.
core::Task<ApiResult> start_load_run(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     bool confirmed, std::optional<std::vector<std::string>> approved_hosts,
                                     std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);

// "load.start" as a call: the start result, or the refusal.
core::Task<ApiResult> rpc_load_start(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     std::optional<std::vector<std::string>> approved_hosts, bool confirmed);

// The "load" domain's methods.
core::Task<ApiResult> dispatch_load(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::load
