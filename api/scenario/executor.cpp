// The step interpreter: the frame every step passes through (stop, budget, continue on failure,
// the "to" target) and the step types. Nested lists, loop rounds, parallel members and called
// scenarios are separate coroutine frames, so nesting never grows the thread's stack.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <chrono>

#include "api/scenario/engine.hpp"
#include "core/text/trim.hpp"
#include "formats/check/check.hpp"

namespace tavrel::api::scenario {

namespace asio = boost::asio;
using namespace workspace;
using formats::check::step_value_text;
using formats::check::truncate_for_message;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

StepRowKind row_kind(const Step& s) { return static_cast<StepRowKind>(s.kind.index()); }

// False when the run was stopped during the wait.
core::Task<bool> wait_ms(const ScenarioRunContext& ctx, std::uint64_t ms) {
    return sleep_unless_stopped(std::min(ms, max_wait_ms), ctx.run->stop);
}

StepOutcome fail_step(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step, const std::string& path,
                      std::string message) {
    auto r = new_step_result(ctx, scope, row_kind(step), path, step_label(*ctx.run, step));
    r.error = ctx.run->redact(message);
    r.passed = false;
    emit_step_result(scope, std::move(r));
    return StepOutcome::failed;
}

bool take_budget(const ScenarioRunContext& ctx) { return ctx.steps->fetch_add(1) < step_budget; }

core::Task<StepOutcome> run_loop_round(const ScenarioRunContext& ctx, ScenarioScope& scope, std::string round_name,
                                       const std::vector<Step>& body, std::string path, std::size_t index,
                                       std::size_t total) {
    if (ctx.run->stop.cancelled()) co_return StepOutcome::stopped;
    if (!take_budget(ctx)) co_return StepOutcome::too_many_steps;
    set_scenario_variable(scope, "index", Json(index));
    ++scope.depth;
    auto row = new_step_result(ctx, scope, StepRowKind::round, path, std::move(round_name));
    row.step->note = fmt::format("{} of {}", index + 1, total);
    emit_step_result(scope, std::move(row));
    auto out = co_await run_step_list(ctx, scope, body, path + "/steps");
    --scope.depth;
    co_return out;
}

core::Task<StepOutcome> run_if(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step, const StepIf& s,
                               std::string path) {
    const std::vector<Step>* chosen = nullptr;
    std::string segment, note;
    auto cond = co_await evaluate_condition(ctx, scope, s.when);
    if (std::holds_alternative<Stopped>(cond)) co_return StepOutcome::stopped;
    if (auto* f = std::get_if<Failure>(&cond)) co_return fail_step(ctx, scope, step, path, f->message);
    if (std::get<bool>(cond)) {
        chosen = &s.steps;
        segment = "steps";
        note = "yes";
    } else {
        for (std::size_t b = 0; b < s.else_if.size() && !chosen; ++b) {
            auto c = co_await evaluate_condition(ctx, scope, s.else_if[b].when);
            if (std::holds_alternative<Stopped>(c)) co_return StepOutcome::stopped;
            if (auto* f = std::get_if<Failure>(&c)) co_return fail_step(ctx, scope, step, path, f->message);
            if (std::get<bool>(c)) {
                chosen = &s.else_if[b].steps;
                segment = fmt::format("elseIf/{}", b);
                note = "else if " + condition_text(s.else_if[b].when);
            }
        }
    }
    if (!chosen) {
        chosen = &s.else_steps;
        segment = "else";
        note = s.else_steps.empty() ? "no" : "else";
    }
    auto row = new_step_result(ctx, scope, StepRowKind::if_, path, step_label(*ctx.run, step));
    row.step->note = note;
    emit_step_result(scope, std::move(row));
    ++scope.depth;
    auto out = co_await run_step_list(ctx, scope, *chosen, path + "/" + segment);
    --scope.depth;
    co_return out;
}

core::Task<StepOutcome> run_for_each(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                     const StepForEach& s, std::string path) {
    auto v = co_await evaluate_step_value(ctx, scope, s.list);
    if (std::holds_alternative<Stopped>(v)) co_return StepOutcome::stopped;
    if (auto* f = std::get_if<Failure>(&v)) co_return fail_step(ctx, scope, step, path, f->message);
    const Json list = std::holds_alternative<Json>(v) ? std::get<Json>(v) : Json(nullptr);
    const auto items = workspace::StepValue::as_list(list);
    std::string as(text::trim(s.as));
    if (as.empty()) as = "item";
    auto row = new_step_result(ctx, scope, StepRowKind::for_each, path, step_label(*ctx.run, step));
    row.step->note = count_text(items.size(), "item");
    emit_step_result(scope, std::move(row));
    const auto saved = save_variables(scope, {as, "index"});
    StepOutcome out = StepOutcome::next;
    for (std::size_t i = 0; i < items.size(); ++i) {
        set_scenario_variable(scope, as, items[i]);
        auto round = co_await run_loop_round(
            ctx, scope, fmt::format("{} = {}", as, truncate_for_message(step_value_text(items[i]))), s.steps, path, i,
            items.size());
        if (round == StepOutcome::next) continue;
        out = round == StepOutcome::stop_loop ? StepOutcome::next : round;
        break;
    }
    restore_variables(saved, scope);
    co_return out;
}

core::Task<StepOutcome> run_repeat(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                   const StepRepeat& s, std::string path) {
    const std::size_t rounds = s.times == 0 ? 1 : std::min<std::size_t>(s.times, step_budget);
    auto row = new_step_result(ctx, scope, StepRowKind::repeat, path, step_label(*ctx.run, step));
    row.step->note = s.until ? fmt::format("up to {}", count_text(rounds, "round")) : count_text(rounds, "round");
    emit_step_result(scope, std::move(row));
    const auto saved = save_variables(scope, {"index"});
    std::optional<StepOutcome> out;
    std::size_t ran = 0;
    for (std::size_t r = 0; r < rounds && !out; ++r) {
        if (r != 0 && s.delay_ms > 0) {
            const bool waited = co_await wait_ms(ctx, s.delay_ms);
            if (!waited) {
                out = StepOutcome::stopped;
                break;
            }
        }
        auto round = co_await run_loop_round(ctx, scope, fmt::format("Round {}", r + 1), s.steps, path, r, rounds);
        ++ran;
        if (round == StepOutcome::stop_loop) out = StepOutcome::next;
        else if (round != StepOutcome::next) out = round;
        else if (s.until) {
            auto c = co_await evaluate_condition(ctx, scope, *s.until);
            if (std::holds_alternative<Stopped>(c)) out = StepOutcome::stopped;
            else if (auto* f = std::get_if<Failure>(&c)) out = fail_step(ctx, scope, step, path, f->message);
            else if (std::get<bool>(c)) out = StepOutcome::next;
        }
    }
    restore_variables(saved, scope);
    if (out) co_return *out;
    if (s.until)
        co_return fail_step(ctx, scope, step, path,
                            fmt::format("{} didn't hold after {}", condition_text(*s.until), count_text(ran, "round")));
    co_return StepOutcome::next;
}

core::Task<StepOutcome> run_set(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step, const StepSet& s,
                                std::string path) {
    std::vector<runner::SavedValue> saved;
    for (const auto& e : s.values) {
        const std::string name(text::trim(e.key));
        if (!e.enabled || name.empty()) continue;
        auto v = co_await evaluate_step_value(ctx, scope, e.value);
        if (std::holds_alternative<Stopped>(v)) co_return StepOutcome::stopped;
        if (auto* f = std::get_if<Failure>(&v))
            co_return fail_step(ctx, scope, step, path, fmt::format("{}: {}", name, f->message));
        if (std::holds_alternative<NoValue>(v)) {
            remove_scenario_variable(scope, name);
            continue;
        }
        const auto& value = std::get<Json>(v);
        if (step_value_text(value).size() > max_value_bytes)
            co_return fail_step(ctx, scope, step, path, fmt::format("{}: the value is larger than {} MB", name, 1));
        saved.push_back(saved_value_entry(ctx, scope, name, value));
        set_scenario_variable(scope, name, value);
    }
    auto row = new_step_result(ctx, scope, StepRowKind::set, path, step_label(*ctx.run, step));
    row.step->saved = std::move(saved);
    emit_step_result(scope, std::move(row));
    co_return StepOutcome::next;
}

core::Task<StepOutcome> run_stop(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                 const StepStop& s, std::string path) {
    auto m = co_await evaluate_step_text(ctx, scope, s.message);
    if (std::holds_alternative<Stopped>(m)) co_return StepOutcome::stopped;
    if (auto* f = std::get_if<Failure>(&m)) co_return fail_step(ctx, scope, step, path, f->message);
    const std::string message(text::trim(std::get<std::string>(m)));
    auto row = new_step_result(ctx, scope, StepRowKind::stop, path, step_label(*ctx.run, step));
    if (s.what == StopTarget::fail) {
        row.error = ctx.run->redact(message.empty() ? "The scenario was failed by a stop step" : message);
        row.passed = false;
    } else if (!message.empty()) {
        row.step->note = ctx.run->redact(message);
    }
    emit_step_result(scope, std::move(row));
    co_return s.what == StopTarget::loop ? StepOutcome::stop_loop : StepOutcome::stop_scenario;
}

core::Task<StepOutcome> run_script(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                   const StepScript& s, std::string path) {
    const auto label = step_label(*ctx.run, step);
    const auto start = Clock::now();
    auto r = co_await run_scenario_script(ctx, scope, s.code, label, true);
    if (std::holds_alternative<Stopped>(r)) co_return StepOutcome::stopped;
    if (auto* f = std::get_if<Failure>(&r)) co_return fail_step(ctx, scope, step, path, f->message);
    auto& out = std::get<ScriptOutcome>(r);
    std::vector<VariableChange> changes;
    for (auto& c : out.variables) changes.push_back(scenario_change(std::move(c)));
    for (const auto& c : changes) {
        apply_script_change(scope.vars, c);
        if (c.scope != 0) scope.vars.pending.push_back(c);
    }
    apply_variable_changes(scope);
    std::vector<runner::SavedValue> saved;
    for (const auto& c : changes) {
        if (!c.value) continue;
        auto v = get_scenario_variable(scope, c.key);
        if (!v) continue;
        std::erase_if(saved, [&](const runner::SavedValue& e) { return e.key == c.key; });
        saved.push_back(saved_value_entry(ctx, scope, c.key, *v));
    }
    auto row = new_step_result(ctx, scope, StepRowKind::script, path, label);
    row.duration_ms = ms_since(start);
    row.step->saved = std::move(saved);
    for (auto& t : out.tests)
        row.tests.push_back({ctx.run->redact(t.name), t.passed, t.skipped,
                             t.error ? std::optional<std::string>(ctx.run->redact(*t.error)) : std::nullopt});
    for (auto& line : out.console)
        row.console.push_back({static_cast<results::LogLevel>(line.level), ctx.run->redact(line.message)});
    runner::cap_console(row.console);
    if (out.error) {
        row.script_errors.push_back(ctx.run->redact(
            out.error_line ? fmt::format("The script failed at line {}: {}", *out.error_line, *out.error)
                           : fmt::format("The script failed: {}", *out.error)));
    }
    bool passed = row.script_errors.empty();
    for (const auto& t : row.tests) passed = passed && (t.passed || t.skipped);
    row.passed = passed;
    emit_step_result(scope, std::move(row));
    co_return passed ? StepOutcome::next : StepOutcome::failed;
}

core::Task<StepOutcome> run_ask(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step, const StepAsk& s,
                                std::string path) {
    const std::string name(text::trim(s.variable));
    if (name.empty()) co_return fail_step(ctx, scope, step, path, "Give the variable the answer goes in");
    auto row = new_step_result(ctx, scope, StepRowKind::ask, path, step_label(*ctx.run, step));
    const auto& given = scope.vars.ctx.layers[Variables::given].values;
    if (auto it = given.find(name); it != given.end()) {
        if (s.secret) mark_secret_variable(ctx, scope, name, Json(it->second));
        row.step->note = "given for this run";
        emit_step_result(scope, std::move(row));
        co_return StepOutcome::next;
    }
    if (ctx.run->asker) {
        if (scope.in_parallel)
            co_return fail_step(ctx, scope, step, path,
                                "Steps that run at the same time can't ask for a value: ask before them");
        auto m = co_await evaluate_step_text(ctx, scope, s.message);
        if (std::holds_alternative<Stopped>(m)) co_return StepOutcome::stopped;
        if (auto* f = std::get_if<Failure>(&m)) co_return fail_step(ctx, scope, step, path, f->message);
        auto answer = ctx.run->asker->ask(AskPrompt{name, std::get<std::string>(m), s.secret});
        auto got = co_await answer->wait(ctx.run->stop);
        if (!got) co_return StepOutcome::stopped;
        if (!*got) co_return fail_step(ctx, scope, step, path, fmt::format("No value was given for '{}'", name));
        const Json value(**got);
        if (s.secret) mark_secret_variable(ctx, scope, name, value);
        row.step->saved.push_back(saved_value_entry(ctx, scope, name, value));
        set_scenario_variable(scope, name, value);
        emit_step_result(scope, std::move(row));
        co_return StepOutcome::next;
    }
    if (auto v = get_scenario_variable(scope, name)) {
        if (s.secret) mark_secret_variable(ctx, scope, name, *v);
        row.step->note = "kept its value";
        emit_step_result(scope, std::move(row));
        co_return StepOutcome::next;
    }
    co_return fail_step(
        ctx, scope, step, path,
        fmt::format("Nobody can be asked for '{}' in this run: give it a value when starting the run", name));
}

int strength(StepOutcome o) {
    switch (o) {
        case StepOutcome::stopped: return 6;
        case StepOutcome::too_many_steps: return 5;
        case StepOutcome::reached_target: return 4;
        case StepOutcome::failed: return 3;
        case StepOutcome::stop_scenario: return 2;
        case StepOutcome::stop_loop: return 1;
        case StepOutcome::next: return 0;
    }
    return 0;
}

// The members of one parallel step, kept alive on the heap while they run.
struct Members {
    std::vector<ScenarioScope> scopes;
    std::vector<StepOutcome> outcomes;
    std::size_t running = 0;
    std::exception_ptr fault;
    send::CancelToken all_done;
};

core::Task<void> run_member(ScenarioRunContext ctx, std::shared_ptr<Members> m, std::size_t k, const Step* step,
                            std::string path) {
    m->outcomes[k] = co_await execute_step(ctx, m->scopes[k], *step, std::move(path));
}

core::Task<StepOutcome> run_parallel(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                     const StepParallel& s, std::string path) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < s.steps.size(); ++i)
        if (s.steps[i].enabled) members.push_back(i);
    if (members.size() > max_parallel_members)
        co_return fail_step(ctx, scope, step, path,
                            fmt::format("At most {} steps can run at the same time (this has {})", max_parallel_members,
                                        members.size()));

    auto row = new_step_result(ctx, scope, StepRowKind::parallel, path, step_label(*ctx.run, step));
    row.step->note = count_text(members.size(), "step");
    emit_step_result(scope, std::move(row));
    if (members.empty()) co_return StepOutcome::next;
    const Variables before = scope.vars;
    auto m = std::make_shared<Members>();
    for (std::size_t k = 0; k < members.size(); ++k) {
        ScenarioScope ms;
        ms.vars = scope.vars;
        ms.prefix = scope.prefix;
        ms.nesting = scope.nesting;
        ms.continue_on_failure = scope.continue_on_failure;
        ms.secret_names = scope.secret_names;
        ms.depth = scope.depth + 1;
        ms.in_parallel = true;
        ms.collected = std::make_shared<std::vector<RunResult>>();
        m->scopes.push_back(std::move(ms));
    }
    m->outcomes.assign(members.size(), StepOutcome::next);
    m->running = members.size();
    // Members share the run's executor (a strand), so they interleave without running at once.
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t k = 0; k < members.size(); ++k) {
        asio::co_spawn(ex, run_member(ctx, m, k, &s.steps[members[k]], fmt::format("{}/steps/{}", path, members[k])),
                       [m](std::exception_ptr e) {
                           if (e && !m->fault) m->fault = e;
                           if (--m->running == 0) m->all_done.cancel();
                       });
    }
    co_await m->all_done.wait();
    if (m->fault) std::rethrow_exception(m->fault);
    StepOutcome out = StepOutcome::next;
    for (std::size_t k = 0; k < members.size(); ++k) {
        for (auto& r : *m->scopes[k].collected) emit_step_result(scope, std::move(r));
        merge_branch_variables(scope, before, m->scopes[k].vars);
        scope.secret_names.insert(m->scopes[k].secret_names.begin(), m->scopes[k].secret_names.end());
        if (strength(m->outcomes[k]) > strength(out)) out = m->outcomes[k];
    }
    co_return out;
}

core::Task<StepOutcome> run_called_scenario(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                            const StepScenario& s, std::string path) {
    auto found = ctx.run->scenarios.find(s.scenario);
    if (found == ctx.run->scenarios.end())
        co_return fail_step(ctx, scope, step, path, fmt::format("The scenario '{}' was not found", s.scenario));
    if (const auto* why = std::get_if<std::string>(&found->second))
        co_return fail_step(ctx, scope, step, path,
                            fmt::format("The scenario '{}' can't be read: {}", s.scenario, *why));
    const auto& called = std::get<Scenario>(found->second);
    if (scope.nesting >= max_nesting)
        co_return fail_step(
            ctx, scope, step, path,
            fmt::format("Scenarios run each other more than {} deep (does one run itself?)", max_nesting));
    std::vector<std::pair<std::string, std::optional<Json>>> inputs;
    for (const auto& e : s.inputs) {
        const std::string name(text::trim(e.key));
        if (!e.enabled || name.empty()) continue;
        auto v = co_await evaluate_step_value(ctx, scope, e.value);
        if (std::holds_alternative<Stopped>(v)) co_return StepOutcome::stopped;
        if (auto* f = std::get_if<Failure>(&v))
            co_return fail_step(ctx, scope, step, path, fmt::format("Input {}: {}", name, f->message));
        inputs.emplace_back(name,
                            std::holds_alternative<Json>(v) ? std::optional<Json>(std::get<Json>(v)) : std::nullopt);
    }
    emit_step_result(scope, new_step_result(ctx, scope, StepRowKind::scenario, path, step_label(*ctx.run, step)));
    const auto failed_before = scope.failed;

    // Set the caller's parts aside; they come back on every path below.
    Variables caller_vars = scope.vars;
    auto caller_secrets = std::move(scope.secret_names);
    scope.secret_names.clear();
    const auto caller_prefix = scope.prefix;
    const auto caller_cof = scope.continue_on_failure;
    scope.vars.ctx.layers[Variables::own].values.clear();
    std::erase_if(scope.vars.typed, [](const auto& kv) { return kv.first.starts_with("local:"); });
    scope.prefix = caller_prefix + path + ">";
    scope.continue_on_failure = called.continue_on_failure;
    ++scope.depth;
    ++scope.nesting;

    StepOutcome call = co_await set_variables_from_rows(ctx, scope, called.variables);
    if (call == StepOutcome::next) {
        for (const auto& [name, value] : inputs) {
            if (value) set_scenario_variable(scope, name, *value);
            else remove_scenario_variable(scope, name);
        }
        call = co_await run_step_list(ctx, scope, called.steps, "steps");
    }
    std::optional<std::string> output_error;
    struct Out {
        std::string name;
        std::optional<Json> value;
        bool secret;
    };
    std::vector<Out> outs;
    bool run_outputs = !ends_run(call);
    if (run_outputs && !called.always.empty()) {
        scope.continue_on_failure = true;
        const auto always = co_await run_step_list(ctx, scope, called.always, "always");
        if (ends_run(always)) {
            call = always;
            run_outputs = false;
        }
    }
    if (run_outputs) {
        for (const auto& e : s.outputs) {
            const std::string name(text::trim(e.key));
            if (!e.enabled || name.empty()) continue;
            auto v = co_await evaluate_step_value(ctx, scope, e.value);
            if (std::holds_alternative<Stopped>(v)) {
                call = StepOutcome::stopped;
                continue;
            }
            if (auto* f = std::get_if<Failure>(&v)) {
                output_error = fmt::format("Output {}: {}", name, f->message);
                continue;
            }
            Out o{name, std::nullopt, false};
            if (auto* j = std::get_if<Json>(&v)) {
                o.value = *j;
                const auto t = step_value_text(*j);
                for (const auto& sn : scope.secret_names)
                    if (const auto* cur = scope.vars.lookup(sn); cur && *cur == t) o.secret = true;
            }
            outs.push_back(std::move(o));
        }
    }
    --scope.nesting;
    --scope.depth;
    scope.continue_on_failure = caller_cof;
    scope.prefix = caller_prefix;
    scope.secret_names = std::move(caller_secrets);
    scope.vars = std::move(caller_vars);
    for (const auto& o : outs) {
        if (o.secret) scope.secret_names.insert(o.name);
        if (o.value) set_scenario_variable(scope, o.name, *o.value);
        else remove_scenario_variable(scope, o.name);
    }
    if (output_error) co_return fail_step(ctx, scope, step, path, *output_error);
    if (call == StepOutcome::reached_target || call == StepOutcome::stopped || call == StepOutcome::too_many_steps ||
        call == StepOutcome::failed)
        co_return call;
    co_return scope.failed > failed_before ? StepOutcome::failed : StepOutcome::next;
}

core::Task<StepOutcome> run_wait(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                 const StepWait& s, std::string path) {
    const auto start = Clock::now();
    if (!co_await wait_ms(ctx, s.ms)) co_return StepOutcome::stopped;
    auto row = new_step_result(ctx, scope, StepRowKind::wait, path, step_label(*ctx.run, step));
    row.duration_ms = ms_since(start);
    emit_step_result(scope, std::move(row));
    co_return StepOutcome::next;
}

core::Task<StepOutcome> run_by_type(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                    std::string path) {
    if (const auto* k = std::get_if<StepRequest>(&step.kind))
        co_return co_await run_request_step(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepIf>(&step.kind)) co_return co_await run_if(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepForEach>(&step.kind))
        co_return co_await run_for_each(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepRepeat>(&step.kind)) co_return co_await run_repeat(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepParallel>(&step.kind))
        co_return co_await run_parallel(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepSet>(&step.kind)) co_return co_await run_set(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepWait>(&step.kind)) co_return co_await run_wait(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepStop>(&step.kind)) co_return co_await run_stop(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepScenario>(&step.kind))
        co_return co_await run_called_scenario(ctx, scope, step, *k, path);
    if (const auto* k = std::get_if<StepScript>(&step.kind)) co_return co_await run_script(ctx, scope, step, *k, path);
    co_return co_await run_ask(ctx, scope, step, std::get<StepAsk>(step.kind), path);
}

}  // namespace

core::Task<StepOutcome> execute_step(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                     std::string path) {
    if (ctx.run->stop.cancelled()) co_return StepOutcome::stopped;
    if (!take_budget(ctx)) co_return StepOutcome::too_many_steps;
    auto out = co_await run_by_type(ctx, scope, step, path);
    if (out == StepOutcome::failed && (step.continue_on_failure || scope.continue_on_failure.value_or(false)))
        out = StepOutcome::next;
    if (ctx.run->selection == RunShared::Selection::to && scope.prefix.empty() && path == ctx.run->target &&
        out != StepOutcome::stopped && out != StepOutcome::too_many_steps)
        out = StepOutcome::reached_target;
    co_return out;
}

core::Task<StepOutcome> run_step_list(const ScenarioRunContext& ctx, ScenarioScope& scope,
                                      const std::vector<Step>& steps, std::string prefix) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].enabled) continue;
        auto out = co_await execute_step(ctx, scope, steps[i], fmt::format("{}/{}", prefix, i));
        if (out != StepOutcome::next) co_return out;
    }
    co_return StepOutcome::next;
}

}  // namespace tavrel::api::scenario
