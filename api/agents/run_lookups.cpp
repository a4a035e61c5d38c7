#include "api/agents/run_lookups.hpp"

#include "api/session/core.hpp"
#include "api/runner/runner_state.hpp"

namespace tavrel::api::agents {

bool is_current_run(session::Core& api, std::string_view run_id) {
    const auto active = runner::runner_state(api)->active_run();
    return active && *active == run_id;
}

RunLook look_up_run(std::string_view run_id, const std::function<bool()>& finished,
                    const std::function<std::optional<std::string>()>& active) {
    if (finished()) return RunLook::finished;
    const auto current = active();
    if (current && *current == run_id) return RunLook::running;
    // Ended in between: the next look finds it among the finished runs.
    return finished() ? RunLook::running : RunLook::unknown;
}

}  // namespace tavrel::api::agents
