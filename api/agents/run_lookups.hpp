#pragma once
// Whether a collection run an agent waits for is still running: a finished run is found among
// the recent runs, a current one holds the run slot, any other is unknown.
#include <string_view>

namespace tavrel::api {
class Api;
}

namespace tavrel::api::agents {

// True when `run_id` is byte for byte the id of the collection run in progress.
bool is_current_run(Api& api, std::string_view run_id);

}  // namespace tavrel::api::agents
