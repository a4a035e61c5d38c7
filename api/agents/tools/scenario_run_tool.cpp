// run_scenario: a saved scenario run for an agent after the user approved the hosts its requests
// reach, started through "scenario.run" with the agent context (so every host the run contacts is
// put to the call's hook), waited for like get_run_status waits, and answered with the run's rows
// and the values it left, the user's secrets replaced.
#include <fmt/format.h>

#include <algorithm>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/agent_file_path.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/host_approval.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/agents/secret_carriage.hpp"
#include "api/scenario/kept_values.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/run_status.hpp"
#include "api/agents/tools/scenario_results.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/session/blocking.hpp"
#include "api/params/scenario.hpp"
#include "api/runner/runner_state.hpp"
#include "api/scenario/driver.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents::tools {

using api::scenario::scenario_variables;

namespace {

constexpr std::size_t kMaxStepRows = 200;

using RunScenarioArgs = args::RunScenario;

// Every "{{name}}" of the agent's values written into the request's texts, so the hosts asked
// about are those the run will contact (the agent's values win over every other).
void apply_values(Json& value, const std::vector<std::pair<std::string, std::string>>& values) {
    if (value.is_string()) {
        auto text = value.get<std::string>();
        for (const auto& [k, v] : values) {
            const auto ref = "{{" + k + "}}";
            for (auto at = text.find(ref); at != std::string::npos; at = text.find(ref, at + v.size()))
                text.replace(at, ref.size(), v);
        }
        value = std::move(text);
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) apply_values(item, values);
    }
}

// The hosts of every saved request the run may send, first met first, in the order of the paths.
std::vector<std::string> run_hosts(session::Core& api, const workspace::Workspace& ws,
                                   const scenario::RunReferences& refs,
                                   const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : refs.requests) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> hosts;
    for (const auto& path : paths) {
        const auto* saved = refs.requests.at(path).saved();
        if (!saved) continue;
        workspace::Request request = *saved;
        if (!values.empty()) {
            Json j = rec::to_value(request);
            apply_values(j, values);
            if (auto applied = rec::from_value<workspace::Request>(std::move(j))) request = std::move(*applied);
        }
        for (auto& h : request_target_hosts(api, ws, request, path))
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
    }
    return hosts;
}

// A row of a finished scenario run as the agent reads it: the step's path, kind, note and the
// values it saved for a scenario step; the round only when the run had several; "skipped" holds
// the reason, null when none was given.
struct ScenarioStepRow {
    std::string name;
    bool passed = true;
    std::optional<std::string> step;
    std::optional<runner::StepRowKind> type;
    std::optional<std::string> note;
    std::optional<rec::StringMap<std::string>> saved;
    std::optional<std::uint32_t> iteration;
    std::optional<std::uint16_t> status;
    bool was_skipped = false;
    std::optional<std::string> skipped;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "scenario step row";
    static constexpr auto fields() {
        using R = ScenarioStepRow;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("name", &R::name),
                          rec::field("passed", &R::passed),
                          rec::field("step", &R::step, o),
                          rec::field("type", &R::type, o),
                          rec::field("note", &R::note, o),
                          rec::field("saved", &R::saved, o),
                          rec::field("iteration", &R::iteration, o),
                          rec::field("status", &R::status, o),
                          rec::field_if("skipped", &R::skipped, [](const R& r) { return r.was_skipped; }),
                          rec::field("error", &R::error, o)};
    }
    bool operator==(const ScenarioStepRow&) const = default;
};

// The first rows of a long run and how many were left out.
struct ScenarioStepsCut {
    std::vector<ScenarioStepRow> first;
    std::uint64_t not_shown = 0;

    static constexpr std::string_view record_name = "scenario steps";
    static constexpr auto fields() {
        return std::tuple{rec::field("first", &ScenarioStepsCut::first),
                          rec::field("notShown", &ScenarioStepsCut::not_shown)};
    }
    bool operator==(const ScenarioStepsCut&) const = default;
};

// The rows of a finished scenario run as the agent reads them; past 200 rows, the first 200 and
// how many were left out.
Json scenario_steps_for_agent(const runner::StoredRun& run) {
    std::vector<ScenarioStepRow> rows;
    const bool iterations = run.summary.iterations > 1;
    for (const auto& r : run.results) {
        if (rows.size() >= kMaxStepRows) break;
        ScenarioStepRow row;
        row.name = r.name;
        row.passed = r.passed;
        if (r.step) {
            row.step = r.step->path;
            row.type = r.step->kind;
            row.note = r.step->note;
            if (!r.step->saved.empty()) {
                rec::StringMap<std::string> saved;
                for (const auto& v : r.step->saved) saved.entries.emplace_back(v.key, v.value);
                row.saved = std::move(saved);
            }
        }
        if (iterations) row.iteration = r.iteration + 1;
        row.status = r.status;
        row.was_skipped = r.skipped;
        if (r.skipped) row.skipped = r.skip_reason;
        row.error = r.error;
        rows.push_back(std::move(row));
    }
    if (run.results.size() <= kMaxStepRows) return rec::to_value(rows);
    return rec::to_value(ScenarioStepsCut{std::move(rows), run.results.size() - kMaxStepRows});
}

}  // namespace

core::Task<ToolOutcome> run_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<RunScenarioArgs>(call.arguments, "run_scenario");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_scenario(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // The rows of its data file fill the requests the agent's run sends, and come back in its
    // results: a hidden one is read for no agent.
    if (const auto& data = found->scenario.data_file; data && !text::is_blank(*data))
        if (auto hidden = hidden_file_name(ws->root, *data))
            co_return std::unexpected(ToolError::invalid("dataFile: " + hidden_read_message(*hidden)));
    const auto values = args->variables ? args->variables->entries : std::vector<std::pair<std::string, std::string>>{};

    auto job = std::make_shared<const std::pair<workspace::Workspace, workspace::Scenario>>(*ws, found->scenario);
    auto refs_task = on_blocking(*api, [job] { return scenario::load_run_references(job->first, job->second); });
    auto refs = co_await std::move(refs_task);
    if (!refs) co_return std::unexpected(ToolError::from_api_error(std::move(refs.error())));
    auto hosts = run_hosts(*api, *ws, *refs, values);
    const auto steps = workspace::Scenario::count_steps(found->scenario);
    const auto purpose = fmt::format("Run scenario \u201c{}\u201d ({})", found->scenario.name, plural(steps, "step"));
    // The agent's values change the saved requests: a secret they then carry to a place the
    // workspace does not name is asked about first, and may go nowhere else while the run lasts.
    SecretCarriage carriage;
    if (!values.empty()) {
        auto secrets = gather_agent_redactions(*api);
        if (!secrets) co_return std::unexpected(std::move(secrets.error()));
        for (const auto& [path, entry] : refs->requests) {
            const auto* saved = entry.saved();
            if (!saved) continue;
            Json j = rec::to_value(*saved);
            apply_values(j, values);
            auto applied = rec::from_value<workspace::Request>(std::move(j));
            if (!applied || *applied == *saved) continue;
            auto names = request_carried_secrets(*api, *ws, *applied, path, *secrets);
            if (names.empty()) continue;
            for (auto& n : names)
                if (std::find(carriage.secrets.begin(), carriage.secrets.end(), n) == carriage.secrets.end())
                    carriage.secrets.push_back(std::move(n));
            for (auto& t : request_endpoints(*api, *ws, *applied, path))
                if (std::find(carriage.targets.begin(), carriage.targets.end(), t) == carriage.targets.end())
                    carriage.targets.push_back(std::move(t));
        }
        auto asking = approve_secret_carriage(api, call, purpose, carriage.secrets, carriage.targets);
        auto allowed = co_await std::move(asking);
        if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    }
    auto approved = co_await approve_hosts(api, call, std::move(hosts), purpose);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    guard_secret_hosts(*approved, *api, *ws, carriage);

    params::ScenarioStartParams params;
    params.id = found->id;
    params.to = args->to_step;
    params.only = args->only_step;
    params.variables = rec::StringMap<std::string>{values};
    auto start = rpc(api, "scenario.run", rec::to_value(params), *approved);
    auto started = co_await std::move(start);
    if (!started) co_return std::unexpected(ToolError::from_api_error(std::move(started.error())));
    const auto run_id = started->value("runId", std::string());
    if (auto answer = rec::from_value<results::RunStarted>(Json(*started)))
        session::emit_agent_event(*api,
                                  session::AgentEventBody{session::ScenarioRunEvent{found->id, std::move(*answer)}});

    // The collection run's wait: the finished result, or "running" when the time is up.
    auto waited_task = wait_for_run(args->wait_seconds, api, call, run_id);
    auto waited = co_await std::move(waited_task);
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    waited->target = session::OpenTarget{session::TargetScenario{found->id}};
    if (auto finished = runner::runner_state(*api)->recent(run_id);
        finished && waited->result.value("status", "") == "finished") {
        auto secrets = gather_agent_redactions(*api);
        if (!secrets) co_return std::unexpected(std::move(secrets.error()));
        const session::Redactor r(std::move(*secrets));
        waited->result["steps"] = r.redact_json(scenario_steps_for_agent(*finished));
        waited->result["values"] =
            r.redact_json(rec::to_value(scenario_value_rows(scenario_variables(*api, found->id))));
    }
    co_return std::move(*waited);
}

}  // namespace tavrel::api::agents::tools
