#include "api/script/request_stages.hpp"

#include <algorithm>

#include "api/script/cookies.hpp"
#include "api/script/host.hpp"
#include "api/script/request_view.hpp"

namespace tavrel::api::script {

namespace {

constexpr std::string_view skipped_message = "Skipped by a pre-request script (pm.execution.skipRequest)";

}  // namespace

std::chrono::nanoseconds script_time_limit(std::uint64_t ms) {
    return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 100, 60'000));
}

sc::ScriptInfo script_run_info(const std::string& name, const std::optional<std::string>& path,
                               const std::vector<workspace::FolderMeta>& folders, std::uint32_t iteration,
                               std::uint32_t iterations) {
    sc::ScriptInfo info;
    info.request_name = name;
    info.request_id = path.value_or("");
    info.iteration = iteration;
    info.iteration_count = iterations;
    for (const auto& f : folders) info.location.push_back(f.name);
    info.location.push_back(name);
    return info;
}

void keep_stage(ScriptState& state, StageOutcome& outcome) {
    state.variables = std::move(outcome.variables);
    for (auto& c : outcome.changes) state.changes.push_back(std::move(c));
    for (auto& c : outcome.made) state.made.push_back(std::move(c));
}

void merge_stage(results::ScriptResults& results, StageOutcome& outcome) {
    for (auto& t : outcome.tests) results.tests.push_back(std::move(t));
    for (auto& line : outcome.console) {
        if (results.console.size() >= max_stage_console_lines) break;
        results.console.push_back(std::move(line));
    }
    for (auto& e : outcome.errors) results.errors.push_back(std::move(e));
    if (outcome.visualization) results.visualization = std::move(outcome.visualization);
}

core::Task<std::expected<PreRequestOutcome, ApiError>> run_pre_request_stage(
    workspace::Request& request, std::vector<StageScript> scripts, const sc::ScriptInfo& info, ScriptState& state,
    sc::ScriptLimits limits, std::shared_ptr<ApiScriptHost> host, const std::string& url) {
    PreRequestOutcome out;
    const bool environment_active = state.environment || state.accept_environment_changes;
    const auto given = script_request_view(request);
    auto input = sc::ScriptInput::for_stage(sc::ScriptKind::prerequest, info, state, given, std::nullopt);
    for (const auto& c : input_cookies(host->jar(), url)) input.cookies.push_back(sc::ScriptCookie::from_jar_cookie(c));
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    StageRun stage_run{std::move(scripts),
                       std::move(input),
                       limits,
                       host,
                       environment_active,
                       ScriptStage::pre_request,
                       std::make_shared<sc::ScriptCancel>()};
    auto stage = co_await run_stage_blocking(std::move(stage_run));
    if (!stage) co_return std::unexpected(std::move(stage.error()));
    keep_stage(state, *stage);
    apply_script_request_edits(request, given, stage->request);
    out.next = std::move(stage->next_request);
    merge_stage(out.results, *stage);
    if (!out.results.errors.empty())
        out.stop = ApiError::make(ErrorCode::script, script_failure_text(out.results.errors.front()));
    else if (stage->skip_request) out.stop = ApiError::make(ErrorCode::skipped, std::string(skipped_message));
    co_return out;
}

}  // namespace tavrel::api::script
