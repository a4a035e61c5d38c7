#pragma once
// The interpreter of a scenario's step tree and the operations its steps share: step values and
// `=` expressions, conditions, labels, scenario variables with their typed values and secrets,
// result rows. Every operation runs inside the run's task; waits race the run's stop token.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/scenario/state.hpp"
#include "workspace/model/scenario.hpp"

namespace tavrel::api::scenario {

// ---- variables

std::optional<Json> get_scenario_variable(const ScenarioScope& scope, const std::string& name);
void set_scenario_variable(ScenarioScope& scope, const std::string& name, const Json& value);
void remove_scenario_variable(ScenarioScope& scope, const std::string& name);
// Applies and empties the scope's pending script changes.
void apply_variable_changes(ScenarioScope& scope);
// Applies one change to the script layer it names.
void apply_script_change(Variables& vars, const VariableChange& change);
void mark_secret_variable(const ScenarioRunContext& ctx, ScenarioScope& scope, const std::string& name,
                          const Json& value);
runner::SavedValue saved_value_entry(const ScenarioRunContext& ctx, const ScenarioScope& scope, const std::string& name,
                                     const Json& value);
std::vector<runner::Secret> secret_pairs(const ScenarioScope& scope, const std::vector<runner::Secret>& given);
using Snapshot = std::vector<std::pair<std::string, std::optional<Json>>>;
Snapshot save_variables(const ScenarioScope& scope, const std::vector<std::string>& names);
void restore_variables(const Snapshot& snapshot, ScenarioScope& scope);
KeptValues kept_values_of_scope(const ScenarioScope& scope);
// Member changes back into the scope: names new or changed against `before` are set, names gone are removed.
void merge_branch_variables(ScenarioScope& target, const Variables& before, const Variables& member);

// ---- values, conditions, labels

struct NoValue {};
struct Stopped {};
struct Failure {
    std::string message;
};
using ValueResult = std::variant<Json, NoValue, Failure, Stopped>;

std::optional<std::string> lone_reference_name(std::string_view text);
std::vector<std::string> expression_identifiers(std::string_view expression);
std::string expression_script(std::string_view expression, const std::vector<std::string>& names);
core::Task<ValueResult> evaluate_step_value(const ScenarioRunContext& ctx, const ScenarioScope& scope,
                                            std::string text);
using TextResult = std::variant<std::string, Failure, Stopped>;
core::Task<TextResult> evaluate_step_text(const ScenarioRunContext& ctx, const ScenarioScope& scope, std::string text);
using ScriptResult = std::variant<ScriptOutcome, Failure, Stopped>;
core::Task<ScriptResult> run_scenario_script(const ScenarioRunContext& ctx, const ScenarioScope& scope,
                                             std::string code, std::string label, bool console);

using ConditionResult = std::variant<bool, Failure, Stopped>;
core::Task<ConditionResult> evaluate_condition(const ScenarioRunContext& ctx, const ScenarioScope& scope,
                                               const workspace::Condition& condition);
std::string op_words(workspace::CheckOp op);
std::string rule_text(const workspace::Rule& rule);
std::string condition_text(const workspace::Condition& condition);
std::string step_label(const RunShared& run, const workspace::Step& step);
std::string count_text(std::size_t n, std::string_view unit);

// ---- rows

RunResult new_step_result(const ScenarioRunContext& ctx, const ScenarioScope& scope, StepRowKind kind,
                          const std::string& path, std::string name);
void emit_step_result(ScenarioScope& scope, RunResult result);
core::Task<StepOutcome> set_variables_from_rows(const ScenarioRunContext& ctx, ScenarioScope& scope,
                                                const std::vector<workspace::StepValue>& rows);

// ---- steps

core::Task<StepOutcome> execute_step(const ScenarioRunContext& ctx, ScenarioScope& scope, const workspace::Step& step,
                                     std::string path);
core::Task<StepOutcome> run_step_list(const ScenarioRunContext& ctx, ScenarioScope& scope,
                                      const std::vector<workspace::Step>& steps, std::string prefix);
core::Task<StepOutcome> run_request_step(const ScenarioRunContext& ctx, ScenarioScope& scope,
                                         const workspace::Step& step, const workspace::StepRequest& request,
                                         std::string path);

// The texts of checks and outputs.
std::string capitalize_first(std::string_view text);
std::string output_source_text(workspace::OutputSource from, std::string_view path);
std::string check_text(const workspace::StepCheck& check);

}  // namespace tavrel::api::scenario

#include "api/scenario/walk.hpp"
