// Scenario variables: texts for templates with typed shadows for steps, secrets, saved-value rows,
// snapshots around loops and retries, and the one-shot answers of questions.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "api/scenario/engine.hpp"
#include "api/session/redaction.hpp"
#include "core/json/path.hpp"
#include "core/text/trim.hpp"
#include "formats/check/check.hpp"

namespace tavrel::api::scenario {

using namespace boost::asio::experimental::awaitable_operators;
using formats::check::step_value_text;

namespace {

std::string typed_key(const std::string& name) { return "local:" + name; }

std::string cut_shown(std::string text) {
    std::size_t chars = 0, i = 0;
    while (i < text.size()) {
        if (chars == 300) return text.substr(0, i) + "\u2026";
        ++chars;
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text;
}

}  // namespace

const std::string* Variables::lookup(std::string_view name) const {
    const std::string key(name);
    for (const auto& layer : ctx.layers)
        if (auto it = layer.values.find(key); it != layer.values.end()) return &it->second;
    return nullptr;
}

std::optional<Json> get_scenario_variable(const ScenarioScope& scope, const std::string& name) {
    const auto& own = scope.vars.ctx.layers[Variables::own].values;
    const auto it = own.find(name);
    if (it == own.end()) return std::nullopt;
    if (auto t = scope.vars.typed.find(typed_key(name));
        t != scope.vars.typed.end() && step_value_text(t->second) == it->second)
        return t->second;
    return Json(it->second);
}

void set_scenario_variable(ScenarioScope& scope, const std::string& name, const Json& value) {
    scope.vars.ctx.layers[Variables::own].values[name] = step_value_text(value);
    if (value.is_null() || value.is_string()) scope.vars.typed.erase(typed_key(name));
    else scope.vars.typed[typed_key(name)] = value;
}

void remove_scenario_variable(ScenarioScope& scope, const std::string& name) {
    scope.vars.ctx.layers[Variables::own].values.erase(name);
    scope.vars.typed.erase(typed_key(name));
}

void apply_variable_changes(ScenarioScope& scope) {
    auto pending = std::move(scope.vars.pending);
    scope.vars.pending.clear();
    for (const auto& c : pending) {
        if (!c.value) remove_scenario_variable(scope, c.key);
        else if (c.typed) set_scenario_variable(scope, c.key, *c.typed);
        else set_scenario_variable(scope, c.key, Json(*c.value));
    }
}

void apply_script_change(Variables& vars, const VariableChange& change) {
    auto& layer = vars.ctx.layers[Variables::script0 + std::min<std::size_t>(change.scope, 2)].values;
    if (change.value) layer[change.key] = *change.value;
    else layer.erase(change.key);
}

std::string RunShared::redact(std::string_view text) const {
    std::lock_guard lock(redaction_mu);
    if (!masks) {
        auto pairs = secret_values;
        pairs.insert(pairs.end(), added.begin(), added.end());
        masks = runner::report_redactor(pairs);
    }
    auto out = masks->redact_text(text);
    if (redactions.empty()) return out;
    return workspace::redact(out, redactions);
}

void RunShared::add_redaction(std::string_view name, std::string_view value) {
    std::lock_guard lock(redaction_mu);
    for (const auto& r : redactions)
        if (r.value == value) return;
    workspace::add_redaction(redactions, name, value);
    added.emplace_back(std::string(name), std::string(value));
    masks.reset();
}

void mark_secret_variable(const ScenarioRunContext& ctx, ScenarioScope& scope, const std::string& name,
                          const Json& value) {
    scope.secret_names.insert(name);
    const auto text = step_value_text(value);
    std::size_t chars = 0;
    for (unsigned char c : text::trim(text))
        if ((c & 0xC0) != 0x80) ++chars;
    if (chars >= 4) ctx.run->add_redaction(name, text);
}

std::vector<runner::Secret> secret_pairs(const ScenarioScope& scope, const std::vector<runner::Secret>& given) {
    auto out = given;
    for (const auto& name : scope.secret_names)
        if (const auto* v = scope.vars.lookup(name)) out.emplace_back(name, *v);
    return out;
}

runner::SavedValue saved_value_entry(const ScenarioRunContext& ctx, const ScenarioScope& scope, const std::string& name,
                                     const Json& value) {
    if (scope.secret_names.contains(name)) return {name, "\u2022\u2022\u2022\u2022\u2022\u2022", true};
    // The pairs, and every value each of their names holds in any layer: a value a higher layer
    // hides from templates is the secret's all the same.
    auto pairs = secret_pairs(scope, ctx.run->secret_values);
    std::vector<runner::Secret> all = pairs;
    for (const auto& [n, v] : pairs)
        for (const auto& layer : scope.vars.ctx.layers)
            if (auto it = layer.values.find(n); it != layer.values.end()) all.emplace_back(n, it->second);
    return {name, cut_shown(runner::redact_secret_values(step_value_text(value), all)), false};
}

Snapshot save_variables(const ScenarioScope& scope, const std::vector<std::string>& names) {
    Snapshot s;
    for (const auto& n : names) s.emplace_back(n, get_scenario_variable(scope, n));
    return s;
}

void restore_variables(const Snapshot& snapshot, ScenarioScope& scope) {
    for (const auto& [name, value] : snapshot) {
        if (value) set_scenario_variable(scope, name, *value);
        else remove_scenario_variable(scope, name);
    }
}

KeptValues kept_values_of_scope(const ScenarioScope& scope) {
    KeptValues kept;
    std::map<std::string, Json> sorted;
    for (const auto& [name, text] : scope.vars.ctx.layers[Variables::own].values)
        if (auto v = get_scenario_variable(scope, name)) sorted.emplace(name, std::move(*v));
    kept.first = std::move(sorted);
    kept.second = scope.secret_names;
    return kept;
}

void merge_branch_variables(ScenarioScope& target, const Variables& before, const Variables& member) {
    auto merge_layer = [](auto& into, const auto& was, const auto& now) {
        for (const auto& [k, v] : now) {
            auto it = was.find(k);
            if (it == was.end() || !(it->second == v)) into[k] = v;
        }
        for (const auto& [k, v] : was)
            if (!now.contains(k)) into.erase(k);
    };
    for (std::size_t layer : {Variables::own, Variables::script0, Variables::script0 + 1, Variables::script0 + 2})
        merge_layer(target.vars.ctx.layers[layer].values, before.ctx.layers[layer].values,
                    member.ctx.layers[layer].values);
    // Typed values compare as JSON values.
    for (const auto& [k, v] : member.typed) {
        auto it = before.typed.find(k);
        if (it == before.typed.end() || !json::json_values_equal(it->second, v)) target.vars.typed[k] = v;
    }
    for (const auto& [k, v] : before.typed)
        if (!member.typed.contains(k)) target.vars.typed.erase(k);
}

// ---- answers

void Answer::give(std::optional<std::string> value) {
    {
        std::lock_guard lock(mu_);
        if (done_) return;
        done_ = true;
        value_ = std::move(value);
    }
    ready_.cancel();
}

void Answer::close() { give(std::nullopt); }

core::Task<std::optional<std::optional<std::string>>> Answer::wait(send::CancelToken stop) {
    auto r = co_await (ready_.wait() || stop.wait());
    if (r.index() == 1 || stop.cancelled()) co_return std::nullopt;
    std::lock_guard lock(mu_);
    co_return std::optional<std::optional<std::string>>(value_);
}

core::Task<bool> sleep_unless_stopped(std::uint64_t ms, send::CancelToken stop) {
    if (ms == 0) co_return !stop.cancelled();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
    auto r = co_await (timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)) || stop.wait());
    co_return r.index() == 0 && !stop.cancelled();
}

// ---- scripts

namespace {
class NoScripts final : public ScriptRunner {
public:
    core::Task<std::expected<ScriptOutcome, std::string>> run(ScriptJob, send::CancelToken) override {
        co_return std::unexpected(std::string(scripts_unavailable));
    }
};
}  // namespace

std::shared_ptr<ScriptRunner> no_scripts() {
    static const auto none = std::make_shared<NoScripts>();
    return none;
}

// ---- rows

RunResult new_step_result(const ScenarioRunContext& ctx, const ScenarioScope& scope, StepRowKind kind,
                          const std::string& path, std::string name) {
    RunResult r;
    r.iteration = ctx.iteration;
    r.name = std::move(name);
    r.step = StepInfo{scope.prefix + path, kind, scope.depth, std::nullopt, {}};
    return r;
}

void emit_step_result(ScenarioScope& scope, RunResult result) {
    if (!result.passed) ++scope.failed;
    if (scope.collected) scope.collected->push_back(std::move(result));
    else if (scope.sink) scope.sink(std::move(result));
}

std::string count_text(std::size_t n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
}

}  // namespace tavrel::api::scenario
