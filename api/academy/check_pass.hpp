#pragma once
// What the lab's start and stop need of the check side: the check pass, which alone marks steps
// done, and the lab ticker that runs one every second while a lab runs. Also the entries of the
// three lab methods that wait for a pass ("academy.check", "academy.answer", "academy.doStep"),
// which the academy dispatcher calls.
#include <cstdint>
#include <memory>
#include <string>

#include "api/error.hpp"
#include "core/json/json.hpp"
#include "core/runtime/cancel.hpp"
#include "core/task.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::academy {
class LabCore;
}

namespace tavrel::api::academy {

// The check side's state in the application object (its one-pass-at-a-time lock and the passes
// that wait their turn); `pool` outlives it.
struct CheckPassState;
std::shared_ptr<CheckPassState> make_check_pass_state(boost::asio::thread_pool& pool);

// One check pass over the running lab's pending steps; `allow_probe` and `allow_saved` let the
// first pending step run its probe and saved-item checks. Returns at once when no lab runs.
core::Task<void> run_check_pass(std::shared_ptr<LabCore> api, bool allow_probe, bool allow_saved);
// Runs one pass in a task of its own and waits for it; the pass starts after this call began.
core::Task<void> run_check_pass_now(std::shared_ptr<LabCore> api, bool allow_probe, bool allow_saved);
// How many check passes this application object has started so far (for tests and diagnostics).
std::uint64_t check_passes_started(LabCore& api);

// Starts the lab ticker, detached, on the caller's executor and returns at once: a pass with both
// switches off every second, counted from the end of the previous pass, until `cancel` is
// cancelled.
core::Task<void> spawn_lab_ticker(std::shared_ptr<LabCore> api, core::runtime::CancelToken cancel);

// "academy.check": one pass, then the lab view (null without a lab).
core::Task<ApiResult> check_method(std::shared_ptr<LabCore> api);
// "academy.answer": params {"step", "value"}; stores the answer, waits for one pass, answers
// {"correct", "lab"}.
core::Task<ApiResult> answer_method(std::shared_ptr<LabCore> api, Json params);
// "academy.doStep": params {"step"}; replays the step's solution and answers the lab view.
core::Task<ApiResult> do_step_method(std::shared_ptr<LabCore> api, Json params);

}  // namespace tavrel::api::academy
