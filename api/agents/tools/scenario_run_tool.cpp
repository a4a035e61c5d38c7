// run_scenario: a saved scenario run for an agent after the user approved the hosts its requests
// reach, started through "scenario.run" with the agent context (so every host the run contacts is
// put to the call's hook), waited for like get_run_status waits, and answered with the run's rows
// and the values it left, the user's secrets replaced.
#include <fmt/format.h>

#include <algorithm>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/host_approval.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/scenario/kept_values.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/api.hpp"
#include "api/methods/blocking.hpp"
#include "api/runner/runner_state.hpp"
#include "api/scenario/driver.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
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
std::vector<std::string> run_hosts(Api& api, const workspace::Workspace& ws, const scenario::RunReferences& refs,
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

// The rows of a finished scenario run as the agent reads them; past 200 rows, the first 200 and
// how many were left out.
Json scenario_steps_for_agent(const runner::StoredRun& run) {
    Json rows = Json::array();
    const bool iterations = run.summary.iterations > 1;
    for (const auto& r : run.results) {
        if (rows.size() >= kMaxStepRows) break;
        Json row = Json::object();
        row["name"] = r.name;
        row["passed"] = r.passed;
        if (r.step) {
            row["step"] = r.step->path;
            row["type"] = std::string(rec::enum_name(r.step->kind));
            if (r.step->note) row["note"] = *r.step->note;
            if (!r.step->saved.empty()) {
                Json saved = Json::object();
                for (const auto& v : r.step->saved) saved[v.key] = v.value;
                row["saved"] = std::move(saved);
            }
        }
        if (iterations) row["iteration"] = r.iteration + 1;
        if (r.status) row["status"] = *r.status;
        if (r.skipped) row["skipped"] = r.skip_reason ? Json(*r.skip_reason) : Json(nullptr);
        if (r.error) row["error"] = *r.error;
        rows.push_back(std::move(row));
    }
    if (run.results.size() <= kMaxStepRows) return rows;
    Json out = Json::object();
    out["first"] = std::move(rows);
    out["notShown"] = run.results.size() - kMaxStepRows;
    return out;
}

}  // namespace

core::Task<ToolOutcome> run_scenario_tool(std::shared_ptr<Api> api, ToolCall call) {
    auto args = read_tool_args<RunScenarioArgs>(call.arguments, "run_scenario");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_scenario(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto values = args->variables ? args->variables->entries : std::vector<std::pair<std::string, std::string>>{};

    auto job = std::make_shared<const std::pair<workspace::Workspace, workspace::Scenario>>(*ws, found->scenario);
    auto refs_task = on_blocking(*api, [job] { return scenario::load_run_references(job->first, job->second); });
    auto refs = co_await std::move(refs_task);
    if (!refs) co_return std::unexpected(ToolError::from_api_error(std::move(refs.error())));
    auto hosts = run_hosts(*api, *ws, *refs, values);
    const auto steps = workspace::count_scenario_steps(found->scenario);
    const auto purpose = fmt::format("Run scenario \u201c{}\u201d ({})", found->scenario.name, plural(steps, "step"));
    auto approved = co_await approve_hosts(api, call, std::move(hosts), purpose);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    Json params = Json::object();
    params["id"] = found->id;
    Json given = Json::object();
    for (const auto& [k, v] : values) given[k] = v;
    params["variables"] = std::move(given);
    if (args->to_step) params["to"] = *args->to_step;
    if (args->only_step) params["only"] = *args->only_step;
    auto start = rpc(api, "scenario.run", std::move(params), *approved);
    auto started = co_await std::move(start);
    if (!started) co_return std::unexpected(ToolError::from_api_error(std::move(started.error())));
    const auto run_id = started->value("runId", std::string());
    if (call.session) call.session->note_started(run_id);
    if (auto answer = rec::from_value<results::RunnerStartResult>(Json(*started)))
        session::emit_agent_event(*api,
                                  session::AgentEventBody{session::ScenarioRunEvent{found->id, std::move(*answer)}});

    // The same wait as get_run_status: the finished result, or "running" when the time is up.
    ToolCall wait = call;
    wait.arguments = Json::object();
    wait.arguments["runId"] = run_id;
    if (args->wait_seconds) wait.arguments["waitSeconds"] = *args->wait_seconds;
    auto waited_task = get_run_status_tool(api, std::move(wait));
    auto waited = co_await std::move(waited_task);
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    waited->target = session::OpenTarget{session::TargetScenario{found->id}};
    if (auto finished = runner::runner_state(*api)->recent(run_id);
        finished && waited->result.value("status", "") == "finished") {
        auto secrets = gather_agent_redactions(*api);
        if (!secrets) co_return std::unexpected(std::move(secrets.error()));
        const session::Redactor r(std::move(*secrets));
        waited->result["steps"] = r.redact_json(scenario_steps_for_agent(*finished));
        Json rows = Json::array();
        for (const auto& v : scenario_variables(*api, found->id))
            rows.push_back(Json{{"key", v.name}, {"value", v.value}, {"kind", v.kind}, {"secret", v.secret}});
        waited->result["values"] = r.redact_json(rows);
    }
    co_return std::move(*waited);
}

}  // namespace tavrel::api::agents::tools
