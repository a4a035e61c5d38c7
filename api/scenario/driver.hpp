#pragma once
// One scenario run from start to end: the iterations with their data rows, the scenario's own
// variables, the steps and the always steps, every row numbered and published as it comes, the
// summary, and the values the run keeps for later runs. The same driver serves "scenario.run"
// and `tavrel run --scenario`; what surrounds it (events, the exchange store, the terminal)
// comes in through `publish`.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/runner/data_file.hpp"
#include "api/scenario/state.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::scenario {

inline constexpr std::uint32_t max_iterations = 100'000;

struct PreparedRun {
    workspace::Scenario scenario;
    std::vector<runner::DataRow> rows;
    std::uint32_t iterations = 1;
    std::optional<KeptValues> kept;  // an "only" run starts from the values an earlier run kept
    // The layers below the scenario's own: given values, then the environment, workspace, globals.
    std::map<std::string, std::string> given;
    std::vector<workspace::VariableLayer> outer;
    std::optional<std::string> environment;
    std::shared_ptr<RunShared> run;
    // Each result once, numbered, with its exchange still attached.
    std::function<void(const RunResult&)> publish;
};

struct FinishedRun {
    runner::StoredRun run;
    KeptValues kept;
};

core::Task<FinishedRun> drive_scenario_run(PreparedRun prepared);

// The starting checks shared by every way of starting a run: the step named by "to" or "only"
// exists, a top-level step is enabled, the iteration count is allowed. The message, or none.
std::optional<std::string> check_run_start(const workspace::Scenario& s, RunShared::Selection selection,
                                           const std::string& target);
// Iterations of a run: 1 for a "to" or "only" run; else the scenario's, else one per data row.
std::expected<std::uint32_t, std::string> effective_iterations(const workspace::Scenario& s,
                                                               RunShared::Selection selection, std::size_t rows);
// The most scenarios a run reads ahead of its start, the one it runs not counted.
inline constexpr std::size_t max_called_scenarios = 200;

// The scenarios a run may call, following called scenarios' own steps depth first, and the
// requests every reachable scenario names. `read` loads a scenario by id, each id at most once and
// at most `max_called_scenarios` of them (read errors count and are kept as their messages);
// `load` a request by path, each path once.
void preload_references(const workspace::Scenario& s,
                        const std::function<std::variant<workspace::Scenario, std::string>(const std::string&)>& read,
                        const std::function<runner::RunEntry(const std::string&)>& load, RunShared& run);

struct RunReferences {
    std::unordered_map<std::string, runner::RunEntry> requests;
    std::unordered_map<std::string, std::variant<workspace::Scenario, std::string>> scenarios;
};
// `preload_references` from the workspace's files: scenarios by id, requests by path (named by
// the request's own name when it has one). Reads files: call it on the blocking pool.
RunReferences load_run_references(const workspace::Workspace& ws, const workspace::Scenario& s);

// The saved scenario `name_or_id`: by id below "scenarios/", else the first one of that name.
std::expected<workspace::Scenario, std::string> find_scenario(const workspace::Workspace& ws,
                                                              const std::string& name_or_id, std::string* id = nullptr);

}  // namespace tavrel::api::scenario
