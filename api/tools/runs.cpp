#include "api/tools/runs.hpp"

#include "api/send/state.hpp"

namespace tavrel::api::tools {

ToolRunRegistry& tool_runs(Api& api) { return *api.send_state().tools; }

std::optional<send::HistoryBody> find_kept_response(Api& api, std::int64_t history_id) {
    return api.send_state().history_bodies.find(history_id);
}

}  // namespace tavrel::api::tools
