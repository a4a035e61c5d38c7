#pragma once
// The script stages around one request's send, as a request run and a live connection's opening
// share them: what scripts are told of the run, the time limit of every script, and the
// pre-request stage, which may edit the request, stop it (a failing script) or skip it. A stage's
// outcome joins the run's variable view (`keep_stage`) and results (`merge_stage`).
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/results/send.hpp"
#include "api/script/script_state.hpp"
#include "api/script/stage.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::script {

// The time limit of every script: "scriptTimeoutMs" clamped to 100..60000 ms.
std::chrono::nanoseconds script_time_limit(std::uint64_t script_timeout_ms);

// What scripts are told of the run: the request's name and path, the folders that hold it
// (outermost first) followed by its name, the iteration.
sc::ScriptInfo script_run_info(const std::string& name, const std::optional<std::string>& path,
                               const std::vector<workspace::FolderMeta>& folders, std::uint32_t iteration,
                               std::uint32_t iterations);

// The variables a stage left, and the changes it made, taken into `state`.
void keep_stage(ScriptState& state, StageOutcome& outcome);

// The tests, console lines (at most `max_stage_console_lines` in all), errors and visualization of
// a stage added to `results`.
void merge_stage(results::ScriptResults& results, StageOutcome& outcome);

struct PreRequestOutcome {
    results::ScriptResults results;
    std::optional<sc::NextRequest> next;
    // Set when a script failed (code "script") or asked to skip the request (code "skipped").
    std::optional<ApiError> stop;
};

// The pre-request stage of a request: runs `scripts` with `host` (never null), edits `request` and
// `state` as the scripts did. `url` is the rendered URL whose cookies the scripts see. The
// references must outlive the awaited call.
core::Task<std::expected<PreRequestOutcome, ApiError>> run_pre_request_stage(
    workspace::Request& request, std::vector<StageScript> scripts, const sc::ScriptInfo& info, ScriptState& state,
    sc::ScriptLimits limits, std::shared_ptr<ApiScriptHost> host, const std::string& url);

}  // namespace tavrel::api::script
