#include "api/agents/run_lookups.hpp"

#include "api/runner/runner_state.hpp"

namespace tavrel::api::agents {

bool is_current_run(Api& api, std::string_view run_id) {
    const auto active = runner::runner_state(api)->active_run();
    return active && *active == run_id;
}

}  // namespace tavrel::api::agents
