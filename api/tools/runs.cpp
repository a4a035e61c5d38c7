#include "api/tools/runs.hpp"

#include "api/send/state.hpp"

namespace tavrel::api::tools {

ToolRun register_tool_run(Api& api, const std::string& run_id) {
    auto& st = api.send_state();
    ToolRun run{send::CancelToken(), st.next_number()};
    st.tools->add(run_id, run.generation, run.signal);
    return run;
}

void finish_tool_run(Api& api, const std::string& run_id, std::uint64_t generation) {
    api.send_state().tools->remove_own(run_id, generation);
}

void cancel_tool_run(Api& api, const std::string& run_id) { api.send_state().tools->cancel(run_id); }

std::optional<send::HistoryBody> find_kept_response(Api& api, std::int64_t history_id) {
    return api.send_state().history_bodies.find(history_id);
}

}  // namespace tavrel::api::tools
