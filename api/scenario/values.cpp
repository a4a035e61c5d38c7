// Step values ("=" expressions, lone references with their types, templates), conditions, labels
// and the scenario's own variable rows.
#include <array>

#include <fmt/format.h>

#include "api/scenario/engine.hpp"
#include "core/text/trim.hpp"
#include "formats/check/check.hpp"

namespace tavrel::api::scenario {

using formats::check::step_value_text;
using formats::check::truncate_for_message;
using namespace workspace;

namespace {

constexpr std::array<std::string_view, 90> kReserved = {"vars",
                                                        "pm",
                                                        "postman",
                                                        "console",
                                                        "require",
                                                        "arguments",
                                                        "eval",
                                                        "undefined",
                                                        "NaN",
                                                        "Infinity",
                                                        "globalThis",
                                                        "Number",
                                                        "String",
                                                        "Boolean",
                                                        "Array",
                                                        "Object",
                                                        "JSON",
                                                        "Math",
                                                        "Date",
                                                        "RegExp",
                                                        "Error",
                                                        "Map",
                                                        "Set",
                                                        "Promise",
                                                        "Symbol",
                                                        "BigInt",
                                                        "Buffer",
                                                        "parseInt",
                                                        "parseFloat",
                                                        "isNaN",
                                                        "isFinite",
                                                        "encodeURIComponent",
                                                        "decodeURIComponent",
                                                        "encodeURI",
                                                        "decodeURI",
                                                        "atob",
                                                        "btoa",
                                                        "setTimeout",
                                                        "setInterval",
                                                        "clearTimeout",
                                                        "clearInterval",
                                                        "_",
                                                        "break",
                                                        "case",
                                                        "catch",
                                                        "class",
                                                        "const",
                                                        "continue",
                                                        "debugger",
                                                        "default",
                                                        "delete",
                                                        "do",
                                                        "else",
                                                        "enum",
                                                        "export",
                                                        "extends",
                                                        "false",
                                                        "finally",
                                                        "for",
                                                        "function",
                                                        "if",
                                                        "import",
                                                        "in",
                                                        "instanceof",
                                                        "let",
                                                        "new",
                                                        "null",
                                                        "return",
                                                        "static",
                                                        "super",
                                                        "switch",
                                                        "this",
                                                        "throw",
                                                        "true",
                                                        "try",
                                                        "typeof",
                                                        "var",
                                                        "void",
                                                        "while",
                                                        "with",
                                                        "yield",
                                                        "await",
                                                        "async",
                                                        "of",
                                                        "implements",
                                                        "interface",
                                                        "package",
                                                        "private",
                                                        "protected",
                                                        "public"};

const std::string kReservedName = std::string(1, '\0') + "scenario value";

std::string js_string(std::string_view s) { return Json(std::string(s)).dump(); }

std::string expression_error(std::string_view expression, std::string_view message) {
    return fmt::format("`{}`: {}", truncate_for_message(text::trim(expression)), message);
}

// Every variable the script may see, text first layer wins.
std::map<std::string, std::string> visible_variables(const ScenarioScope& scope) {
    std::map<std::string, std::string> out;
    for (const auto& layer : scope.vars.ctx.layers)
        for (const auto& [k, v] : layer.values) out.emplace(k, v);
    return out;
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> lone_reference_name(std::string_view text) {
    const auto t = text::trim(text);
    if (t.size() < 4 || !t.starts_with("{{") || !t.ends_with("}}")) return std::nullopt;
    const auto inner = t.substr(2, t.size() - 4);
    if (inner.find("{{") != std::string_view::npos || inner.find("}}") != std::string_view::npos) return std::nullopt;
    const auto name = text::trim(inner);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::vector<std::string> expression_identifiers(std::string_view e) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < e.size()) {
        const char c = e[i];
        if (alpha(c) || c == '$' || c == '_') {
            const auto start = i;
            while (i < e.size() && (alpha(e[i]) || digit(e[i]) || e[i] == '_' || e[i] == '$')) ++i;
            auto before = e.substr(0, start);
            while (!before.empty() &&
                   (before.back() == ' ' || before.back() == '\t' || before.back() == '\n' || before.back() == '\r'))
                before.remove_suffix(1);
            const bool property = before.ends_with('.') && !before.ends_with("...");
            std::string id(e.substr(start, i - start));
            if (!property && std::ranges::find(out, id) == out.end()) out.push_back(std::move(id));
        } else if (digit(c)) {
            while (i < e.size() && (alpha(e[i]) || digit(e[i]) || e[i] == '.')) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

std::string expression_script(std::string_view expression, const std::vector<std::string>& names) {
    std::string params, args;
    for (const auto& n : names) {
        params += ", " + n;
        args += fmt::format(", pm.variables.get({})", js_string(n));
    }
    return fmt::format("pm.variables.set({}, [(function (vars{}) {{ return (\n{}\n); }})(pm.variables.toObject(){})]);",
                       js_string(kReservedName), params, expression, args);
}

core::Task<ScriptResult> run_scenario_script(const ScenarioRunContext& ctx, const ScenarioScope& scope,
                                             std::string code, std::string label, bool console) {
    ScriptJob job;
    job.code = std::move(code);
    job.label = std::string(text::trim(label));
    job.console = console;
    job.variables = visible_variables(scope);
    job.typed = scope.vars.typed;
    job.timeout_ms = std::clamp<std::uint32_t>(ctx.run->script_timeout_ms, 100, 60'000);
    if (ctx.run->stop.cancelled()) co_return Stopped{};
    auto r = co_await ctx.run->scripts->run(std::move(job), ctx.run->stop);
    if (ctx.run->stop.cancelled() || (r && r->stopped)) co_return Stopped{};
    if (!r) co_return Failure{r.error()};
    co_return std::move(*r);
}

core::Task<ValueResult> evaluate_step_value(const ScenarioRunContext& ctx, const ScenarioScope& scope,
                                            std::string text) {
    const auto body = text::trim_start(text);
    if (body.starts_with('=')) {
        const std::string expression(body.substr(1));
        std::vector<std::string> names;
        for (auto& id : expression_identifiers(expression)) {
            if (std::ranges::find(kReserved, id) != kReserved.end()) continue;
            if (scope.vars.lookup(id)) names.push_back(std::move(id));
        }
        auto r = co_await run_scenario_script(ctx, scope, expression_script(expression, names), "", false);
        if (std::holds_alternative<Stopped>(r)) co_return Stopped{};
        if (auto* f = std::get_if<Failure>(&r)) co_return std::move(*f);
        auto& out = std::get<ScriptOutcome>(r);
        if (out.error) co_return Failure{expression_error(expression, *out.error)};
        for (auto it = out.variables.rbegin(); it != out.variables.rend(); ++it) {
            if (it->key != kReservedName) continue;
            std::optional<Json> v = it->json;
            if (!v && it->value) {
                auto parsed = Json::parse(*it->value, nullptr, false);
                if (!parsed.is_discarded()) v = std::move(parsed);
            }
            if (v && v->is_array() && v->size() == 1) co_return (*v)[0];
            break;
        }
        co_return Failure{expression_error(expression, "it gave no value")};
    }
    const auto lone = lone_reference_name(text);
    if (lone && !scope.vars.ctx.layers[Variables::given].values.contains(*lone))
        if (auto v = get_scenario_variable(scope, *lone)) co_return std::move(*v);
    workspace::Unresolved unresolved;
    auto rendered = workspace::render_template(scope.vars.ctx, text, unresolved);
    if (lone && !unresolved.empty()) co_return NoValue{};
    co_return Json(std::move(rendered));
}

core::Task<TextResult> evaluate_step_text(const ScenarioRunContext& ctx, const ScenarioScope& scope, std::string text) {
    auto r = co_await evaluate_step_value(ctx, scope, std::move(text));
    if (std::holds_alternative<Stopped>(r)) co_return Stopped{};
    if (auto* f = std::get_if<Failure>(&r)) co_return std::move(*f);
    if (std::holds_alternative<NoValue>(r)) co_return std::string();
    co_return step_value_text(std::get<Json>(r));
}

std::string op_words(CheckOp op) {
    switch (op) {
        case CheckOp::equals: return "equals";
        case CheckOp::not_equals: return "does not equal";
        case CheckOp::contains: return "contains";
        case CheckOp::not_contains: return "does not contain";
        case CheckOp::matches: return "matches";
        case CheckOp::greater: return "is greater than";
        case CheckOp::greater_or_equal: return "is at least";
        case CheckOp::less: return "is less than";
        case CheckOp::less_or_equal: return "is at most";
        case CheckOp::exists: return "exists";
        case CheckOp::not_exists: return "does not exist";
        case CheckOp::in: return "is one of";
        case CheckOp::not_in: return "is none of";
        case CheckOp::is_true: return "is true";
        case CheckOp::is_false: return "is false";
    }
    return std::string(rec::enum_name(op));
}

std::string rule_text(const Rule& rule) {
    auto t = fmt::format("{} {}", truncate_for_message(text::trim(rule.value)), op_words(rule.op));
    if (!formats::check::is_unary(rule.op)) t += " " + truncate_for_message(text::trim(rule.to));
    return t;
}

std::string condition_text(const Condition& c) {
    if (c.rules.empty()) return "always";
    std::string out;
    for (const auto& r : c.rules) {
        if (!out.empty()) out += c.any ? " or " : " and ";
        out += rule_text(r);
    }
    return out;
}

core::Task<ConditionResult> evaluate_condition(const ScenarioRunContext& ctx, const ScenarioScope& scope,
                                               const Condition& c) {
    for (const auto& rule : c.rules) {
        std::optional<Json> left;
        auto l = co_await evaluate_step_value(ctx, scope, rule.value);
        if (std::holds_alternative<Stopped>(l)) co_return Stopped{};
        if (auto* f = std::get_if<Failure>(&l)) co_return std::move(*f);
        if (auto* j = std::get_if<Json>(&l)) left = std::move(*j);
        Json right;
        if (!formats::check::is_unary(rule.op)) {
            auto r = co_await evaluate_step_value(ctx, scope, rule.to);
            if (std::holds_alternative<Stopped>(r)) co_return Stopped{};
            if (auto* f = std::get_if<Failure>(&r)) co_return std::move(*f);
            if (auto* j = std::get_if<Json>(&r)) right = std::move(*j);
        }
        auto holds = StepCheck::evaluate(rule.op, left, right);
        if (!holds) co_return Failure{fmt::format("{}: {}", rule_text(rule), holds.error())};
        if (*holds == c.any) co_return *holds;
    }
    co_return !c.any || c.rules.empty();
}

std::string step_label(const RunShared& run, const Step& step) {
    if (const auto n = text::trim(step.name); !n.empty()) return std::string(n);
    return std::visit(
        [&](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, StepRequest>) {
                auto it = run.requests.find(k.request);
                return it == run.requests.end() ? k.request : it->second.name;
            } else if constexpr (std::is_same_v<K, StepIf>) {
                return "If " + condition_text(k.when);
            } else if constexpr (std::is_same_v<K, StepForEach>) {
                const auto as = text::trim(k.as);
                return fmt::format("For each {} in {}", as.empty() ? "item" : as,
                                   truncate_for_message(text::trim(k.list)));
            } else if constexpr (std::is_same_v<K, StepRepeat>) {
                if (k.until) return "Repeat until " + condition_text(*k.until);
                return "Repeat " + count_text(k.times, "time");
            } else if constexpr (std::is_same_v<K, StepParallel>) {
                return "At the same time";
            } else if constexpr (std::is_same_v<K, StepSet>) {
                std::string keys;
                for (const auto& v : k.values) {
                    const auto key = text::trim(v.key);
                    if (!v.enabled || key.empty()) continue;
                    if (!keys.empty()) keys += ", ";
                    keys += key;
                }
                return keys.empty() ? "Set values" : "Set " + keys;
            } else if constexpr (std::is_same_v<K, StepWait>) {
                return fmt::format("Wait {} ms", k.ms);
            } else if constexpr (std::is_same_v<K, StepStop>) {
                switch (k.what) {
                    case StopTarget::loop: return "Leave the loop";
                    case StopTarget::scenario: return "End the scenario";
                    case StopTarget::fail: return "Fail the scenario";
                }
                return "";
            } else if constexpr (std::is_same_v<K, StepScenario>) {
                auto it = run.scenarios.find(k.scenario);
                if (it != run.scenarios.end())
                    if (const auto* s = std::get_if<Scenario>(&it->second)) return "Run scenario " + s->name;
                return "Run scenario " + k.scenario;
            } else if constexpr (std::is_same_v<K, StepScript>) {
                return "Script";
            } else {
                const auto v = text::trim(k.variable);
                return v.empty() ? std::string("Ask for a value") : "Ask for " + std::string(v);
            }
        },
        step.kind);
}

core::Task<StepOutcome> set_variables_from_rows(const ScenarioRunContext& ctx, ScenarioScope& scope,
                                                const std::vector<StepValue>& rows) {
    for (const auto& row : rows) {
        const std::string key(text::trim(row.key));
        if (!row.enabled || key.empty()) continue;
        auto v = co_await evaluate_step_value(ctx, scope, row.value);
        if (std::holds_alternative<Stopped>(v)) co_return StepOutcome::stopped;
        if (auto* f = std::get_if<Failure>(&v)) {
            auto r = new_step_result(ctx, scope, StepRowKind::set, "variables", "Variables");
            r.error = ctx.run->redact(fmt::format("{}: {}", key, f->message));
            r.passed = false;
            emit_step_result(scope, std::move(r));
            co_return StepOutcome::failed;
        }
        if (auto* j = std::get_if<Json>(&v)) set_scenario_variable(scope, key, *j);
        else remove_scenario_variable(scope, key);
    }
    co_return StepOutcome::next;
}

}  // namespace tavrel::api::scenario
