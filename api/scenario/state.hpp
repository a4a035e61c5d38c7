#pragma once
// The records every operation of a scenario run works on: the outcome of a step, the run's shared
// part (requests and scenarios loaded at the start, settings, secrets, the stop token, the asker
// and the script seam), the per-iteration context with its step budget, and the scope whose
// variables and result sink the steps change.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/runner/collection_run.hpp"
#include "api/runner/run_records.hpp"
#include "api/send/cancel.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "script/run.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/vars/redaction.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::scenario {

using runner::RunResult;
using runner::StepInfo;
using runner::StepRowKind;

inline constexpr std::uint64_t step_budget = 10'000;
inline constexpr std::uint64_t max_nesting = 8;
// Enabled members of one parallel step (each runs with a full copy of the variables).
inline constexpr std::size_t max_parallel_members = 100;
inline constexpr std::uint64_t max_wait_ms = 600'000;
inline constexpr std::size_t max_value_bytes = 1'048'576;

enum class StepOutcome : std::uint8_t {
    next,
    stop_loop,
    stop_scenario,
    failed,
    reached_target,
    stopped,
    too_many_steps
};

// Ends the run (and skips "always").
inline bool ends_run(StepOutcome o) {
    return o == StepOutcome::reached_target || o == StepOutcome::stopped || o == StepOutcome::too_many_steps;
}

// One variable set or unset by a script, in the order the script made them.
struct VariableChange {
    std::string key;
    std::optional<std::string> value;  // none: unset
    std::optional<Json> typed;         // a value that is not text
    std::uint8_t scope = 0;            // the script layer it goes to (0, 1 or 2)
};

// A script's change as the scope takes it: its script layer follows the scope the script named
// (local, environment, then collection and globals sharing the last).
VariableChange scenario_change(tavrel::script::VariableChange c);

// The variable layers of a scope, in lookup order: values given to the run, the scenario's own
// variables, three layers set by scripts, the iteration's data row, then the environment, the
// workspace and the globals. Typed values of scenario variables shadow their texts.
struct Variables {
    static constexpr std::size_t given = 0, own = 1, script0 = 2, data = 5, outer = 6;
    workspace::ResolveContext ctx;
    std::map<std::string, Json> typed;  // "local:{name}" -> value
    std::vector<VariableChange> pending;
    // Every change the request steps' scripts made in this scope, in order, as the scripts gave
    // them: the later steps' scripts read them in their own scopes.
    std::vector<tavrel::script::VariableChange> made;

    // The text of the first layer that holds `name`.
    const std::string* lookup(std::string_view name) const;
};

using KeptValues = std::pair<std::map<std::string, Json>, std::set<std::string>>;  // values, secret names

struct AskPrompt {
    std::string variable;
    std::string message;
    bool secret = false;
};

// A one-shot answer: given once (a text, or none for "no value"), or closed without one.
class Answer {
public:
    void give(std::optional<std::string> value);
    void close();
    // Waits for the answer or `stop`; none when stopped. The inner none: no value, or closed.
    core::Task<std::optional<std::optional<std::string>>> wait(send::CancelToken stop);

private:
    std::mutex mu_;
    bool done_ = false;
    std::optional<std::string> value_;
    send::CancelToken ready_;
};

// Asks the user; returns at once with the answer to come.
class Asker {
public:
    virtual ~Asker() = default;
    virtual std::shared_ptr<Answer> ask(const AskPrompt& prompt) = 0;
};

// The seam to the script engine: `=` values, script steps. A build without scripting answers
// `scripts_unavailable`; the engine, when it lands, implements this and runs the script off the
// runtime's threads, ending it when `stop` fires.
struct ScriptJob {
    std::string code;
    std::string label;
    bool console = false;  // a script step (its console lines go to the run's console)
    // What the script sees: every variable (text, lookup order) and the typed scenario values.
    std::map<std::string, std::string> variables;
    std::map<std::string, Json> typed;
    std::uint32_t timeout_ms = 5000;
};
// What a script step or a `=` expression's script gave: the script engine's own outcome (only
// `stopped` when the run's stop ended it first).
using ScriptOutcome = tavrel::script::ScriptOutcome;
inline constexpr std::string_view scripts_unavailable = "Scripts cannot run in this build";
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // The outcome (only marked `stopped` when `stop` ended it first), or why the script could not
    // run at all. Never outlives `stop`.
    virtual core::Task<std::expected<ScriptOutcome, std::string>> run(ScriptJob job, send::CancelToken stop) = 0;
};
std::shared_ptr<ScriptRunner> no_scripts();

// What a request step sends through: one saved request with the scope's layers.
struct RequestSend {
    runner::RunEntry entry;
    std::uint32_t iteration = 0;
    std::uint32_t iterations = 1;
    std::shared_ptr<const std::vector<workspace::VariableLayer>> layers;
    std::vector<runner::Secret> secrets;
    std::vector<tavrel::script::VariableChange> made;  // the scope's `Variables::made`
};
struct RequestSent {
    RunResult result;
    runner::NextRequest next;
    std::vector<VariableChange> changes;                         // made by the request's scripts
    std::vector<tavrel::script::VariableChange> script_changes;  // the same, as the scripts gave them
    std::shared_ptr<const std::string> body;                     // the raw body, when a response arrived
};
class StepSender {
public:
    virtual ~StepSender() = default;
    // None when the run was stopped during the send.
    virtual core::Task<std::optional<RequestSent>> send(RequestSend call, send::CancelToken stop) = 0;
};

// The part of a run that every iteration shares.
struct RunShared {
    enum class Selection : std::uint8_t { all, to, only };
    Selection selection = Selection::all;
    std::string target;                                          // the step path of "to" or "only"
    std::unordered_map<std::string, runner::RunEntry> requests;  // by the request step's text
    // Scenarios that scenario steps name, by the text they use: the scenario or why it can't be read.
    std::unordered_map<std::string, std::variant<workspace::Scenario, std::string>> scenarios;
    std::vector<runner::Secret> secret_values;  // the run's pairs to mask
    send::CancelToken stop;
    std::shared_ptr<Asker> asker;  // none: nobody can be asked
    std::shared_ptr<ScriptRunner> scripts = no_scripts();
    std::shared_ptr<StepSender> sender;
    std::uint32_t script_timeout_ms = 5000;
    bool allow_http_errors = false;

    // The run's redactions: grows as values become secret. What rows show is masked for the run's
    // secret pairs and those added (`runner::report_redactor`), then with the list.
    mutable std::mutex redaction_mu;
    std::vector<workspace::Redaction> redactions;
    std::vector<runner::Secret> added;
    mutable std::shared_ptr<const session::Redactor> masks;  // none: compiled at the next use

    std::string redact(std::string_view text) const;
    void add_redaction(std::string_view name, std::string_view value);
};

// Waits `ms` milliseconds unless `stop` fires first; false when stopped.
core::Task<bool> sleep_unless_stopped(std::uint64_t ms, send::CancelToken stop);

// One iteration's context, shared by everything the iteration runs.
struct ScenarioRunContext {
    std::shared_ptr<RunShared> run;
    std::shared_ptr<std::atomic<std::uint64_t>> steps = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint32_t iteration = 0;
    std::uint32_t iterations = 1;
};

using ResultSink = std::function<void(RunResult)>;

struct ScenarioScope {
    Variables vars;
    std::string prefix;
    // Where rows go: the run's recorder, or a list (parallel members).
    ResultSink sink;
    std::shared_ptr<std::vector<RunResult>> collected;
    std::uint64_t failed = 0;
    std::set<std::string> secret_names;
    std::uint64_t nesting = 0;
    std::uint32_t depth = 0;
    std::optional<bool> continue_on_failure;
    bool in_parallel = false;
};

}  // namespace tavrel::api::scenario
