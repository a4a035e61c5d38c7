#include "api/agents/run_lookups.hpp"

#include "api/session/core.hpp"
#include "api/runner/runner_state.hpp"

namespace tavrel::api::agents {

bool is_current_run(session::Core& api, std::string_view run_id) {
    const auto active = runner::runner_state(api)->active_run();
    return active && *active == run_id;
}

namespace {

enum class Seen { finished, running, ended_in_between, unknown };

Seen look(std::string_view run_id, const std::function<bool()>& finished,
          const std::function<std::optional<std::string>()>& active) {
    if (finished()) return Seen::finished;
    const auto current = active();
    if (current && *current == run_id) return Seen::running;
    return finished() ? Seen::ended_in_between : Seen::unknown;
}

}  // namespace

RunLook look_up_run(std::string_view run_id, const std::function<bool()>& finished,
                    const std::function<std::optional<std::string>()>& active) {
    switch (look(run_id, finished, active)) {
        case Seen::finished:
        case Seen::ended_in_between: return RunLook::finished;
        case Seen::running: return RunLook::running;
        case Seen::unknown: break;
    }
    return RunLook::unknown;
}

RunLook look_up_waited_run(std::string_view run_id, const std::function<bool()>& finished,
                           const std::function<std::optional<std::string>()>& active) {
    switch (look(run_id, finished, active)) {
        case Seen::finished: return RunLook::finished;
        case Seen::running:
        case Seen::ended_in_between: return RunLook::running;
        case Seen::unknown: break;
    }
    return RunLook::unknown;
}

}  // namespace tavrel::api::agents
