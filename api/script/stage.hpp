#pragma once
// One stage of request scripts (pre-request or post-response): the scripts of the workspace, the
// folders outer to inner and the request, run one after another on a thread of their own. Each
// script starts from the request and variables the previous one left; what they report is merged
// into one outcome: tests, console lines (2000 at most), kept variable changes, the next-request
// choice, the visualization and whether to skip. A failing pre-request script ends the stage; a
// failing post-response script does not keep the others from running.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/results/rows.hpp"
#include "api/results/send.hpp"
#include "core/task.hpp"
#include "script/run.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::api::script {

namespace sc = tavrel::script;

class ApiScriptHost;

inline constexpr std::size_t max_stage_console_lines = 2000;

// `message`: the message scripts of a live connection, one stage run per script and message.
enum class ScriptStage : std::uint8_t { pre_request, post_response, message };

struct StageScript {
    std::string label;   // "workspace", "folder 'Users'", "request 'Get user'"
    std::string name;    // the owning item's name
    std::string source;  // as written
};

std::vector<StageScript> collect_stage_scripts(const workspace::WorkspaceMeta& ws,
                                               const std::vector<workspace::FolderMeta>& folders,
                                               const workspace::Request& request, ScriptStage stage);

struct StageOutcome {
    sc::ScriptRequest request;
    sc::Variables variables;
    std::vector<sc::VariableChange> changes;  // the ones kept beyond the request run
    std::vector<sc::VariableChange> made;     // every change the scripts made, in order
    std::vector<results::TestResult> tests;
    std::vector<results::ConsoleEntry> console;
    std::vector<sc::ScriptSend> sends;
    std::optional<sc::NextRequest> next_request;
    std::optional<std::string> visualization;
    bool skip_request = false;
    std::vector<results::ScriptError> errors;
};

struct StageRun {
    std::vector<StageScript> scripts;
    sc::ScriptInput input;
    sc::ScriptLimits limits;
    std::shared_ptr<ApiScriptHost> host;  // also the log sink
    bool environment_active = false;
    ScriptStage stage = ScriptStage::pre_request;
    std::shared_ptr<sc::ScriptCancel> cancel;  // never null
};

// The stage on the calling thread (blocking).
StageOutcome run_stage(StageRun run);

// The stage on a thread of its own, awaited. Cancelling the awaiting task interrupts the running
// script through the stage's cancel handle and ends the wait at once (the outcome is dropped).
core::Task<std::expected<StageOutcome, ApiError>> run_stage_blocking(StageRun run);

// "{} failed at line {}: {}" or "{} failed: {}".
std::string script_failure_text(const results::ScriptError& e);

}  // namespace tavrel::api::script
