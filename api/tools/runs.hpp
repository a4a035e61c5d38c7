#pragma once
// The application's registry of network tool runs (api/send/registry.hpp) as the tools reach it,
// and the responses the application still keeps.
#include <cstdint>
#include <optional>

#include "api/api.hpp"
#include "api/send/history_record.hpp"
#include "api/send/registry.hpp"

namespace tavrel::api::tools {

using send::ToolRunEntry;
using send::ToolRunRegistry;

// The one registry of the application: a ping, a port check or a TLS inspection that the caller
// named with a runId, so "tools.cancel" can stop it.
ToolRunRegistry& tool_runs(Api& api);

// A copy of the response the application still keeps for the history row `history_id` (one of
// the last 50 sent), or nothing once it has left.
std::optional<send::HistoryBody> find_kept_response(Api& api, std::int64_t history_id);

}  // namespace tavrel::api::tools
