#pragma once
// Whether a collection run an agent waits for is still running: a finished run is found among
// the recent runs, a current one holds the run slot, any other is unknown.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// True when `run_id` is byte for byte the id of the collection run in progress.
bool is_current_run(session::Core& api, std::string_view run_id);

enum class RunLook { finished, running, unknown };

// One look of a wait for a run, from the finished runs (`finished`: is it among them now?) and the
// run slot (`active`: the id of the run in progress). A run joins the finished runs before it frees
// the slot, so a run that is neither finished nor in the slot is looked for among the finished ones
// once more: found there only then (it ended between the two looks), it is `running` for this look,
// so the wait goes on as for a run in progress and its next look reports it.
RunLook look_up_run(std::string_view run_id, const std::function<bool()>& finished,
                    const std::function<std::optional<std::string>()>& active);

}  // namespace tavrel::api::agents
