#pragma once
// The registry of network tool runs: a ping, a port check or a TLS inspection that the caller
// named with a runId, so "tools.cancel" can stop it. Registering a runId again stops the run that
// held it; a run that ends removes only its own entry (by generation), so a newer run under the
// same id stays cancellable.
#include <cstdint>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/send/cancel.hpp"
#include "api/send/history_record.hpp"

namespace tavrel::api::tools {

struct ToolRun {
    send::CancelToken signal;      // set by "tools.cancel" or a newer run under the same id
    std::uint64_t generation = 0;  // unique for the application's life
};

// Call once the parameters are read, before any slow step, so the run can be stopped during it.
ToolRun register_tool_run(Api& api, const std::string& run_id);
// Called once by the run's owner when the run ends for any reason.
void finish_tool_run(Api& api, const std::string& run_id, std::uint64_t generation);
// Stops the run under `run_id`, if any.
void cancel_tool_run(Api& api, const std::string& run_id);

// A copy of the response the application still keeps for the history row `history_id` (one of
// the last 50 sent), or nothing once it has left.
std::optional<send::HistoryBody> find_kept_response(Api& api, std::int64_t history_id);

}  // namespace tavrel::api::tools
