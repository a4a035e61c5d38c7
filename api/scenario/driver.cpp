#include "api/scenario/driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "api/runner/collection_run.hpp"
#include "api/scenario/engine.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::scenario {

using namespace workspace;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

const Step* find_step(const Scenario& s, const std::string& target) {
    const Step* found = nullptr;
    auto visit = [&](const Step& step, const std::string& path) {
        if (!found && path == target) found = &step;
    };
    walk_steps("steps", s.steps, visit);
    walk_steps("always", s.always, visit);
    return found;
}

// The name a request step shows for a request with no name of its own or no readable file: the
// last segment of its path with its ".yaml" endings taken off (other endings stay).
std::string request_name_from_path(std::string_view path) {
    const auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    while (name.ends_with(".yaml")) name.remove_suffix(5);
    return std::string(name);
}

}  // namespace

std::optional<std::string> check_run_start(const Scenario& s, RunShared::Selection selection,
                                           const std::string& target) {
    if (selection != RunShared::Selection::all && !find_step(s, target))
        return "That step is no longer in the scenario";
    const auto enabled = [](const std::vector<Step>& l) { return std::ranges::any_of(l, &Step::enabled); };
    if (!enabled(s.steps) && !enabled(s.always)) return fmt::format("'{}' has no steps to run", s.name);
    return std::nullopt;
}

std::expected<std::uint32_t, std::string> effective_iterations(const Scenario& s, RunShared::Selection selection,
                                                               std::size_t rows) {
    if (selection != RunShared::Selection::all) return 1u;
    std::uint64_t n = s.iterations ? *s.iterations : rows == 0 ? 1 : std::min<std::uint64_t>(rows, max_iterations);
    if (n < 1 || n > max_iterations)
        return std::unexpected(fmt::format("Iterations must be between 1 and {}", max_iterations));
    return static_cast<std::uint32_t>(n);
}

void preload_references(const Scenario& s,
                        const std::function<std::variant<Scenario, std::string>(const std::string&)>& read,
                        const std::function<runner::RunEntry(const std::string&)>& load, RunShared& run) {
    // Loads the requests `from` names and puts the scenarios its steps run on the stack, each id
    // once, in the order met.
    std::vector<std::string> stack;
    auto take = [&](const Scenario& from) {
        std::vector<std::string> ids;
        auto visit = [&](const Step& step, const std::string&) {
            if (const auto* r = std::get_if<StepRequest>(&step.kind)) {
                if (!run.requests.contains(r->request)) run.requests.emplace(r->request, load(r->request));
            } else if (const auto* c = std::get_if<StepScenario>(&step.kind)) {
                if (std::find(ids.begin(), ids.end(), c->scenario) == ids.end()) ids.push_back(c->scenario);
            }
        };
        walk_steps("steps", from.steps, visit);
        walk_steps("always", from.always, visit);
        stack.insert(stack.end(), ids.begin(), ids.end());
    };
    take(s);
    // Depth first: the id put on last is read next. Each id is read once, and no more than
    // `max_called_scenarios` are read, however the scenarios run each other.
    while (!stack.empty()) {
        const auto id = std::move(stack.back());
        stack.pop_back();
        if (run.scenarios.contains(id) || run.scenarios.size() >= max_called_scenarios) continue;
        auto [it, added] = run.scenarios.emplace(id, read(id));
        if (const auto* called = std::get_if<Scenario>(&it->second)) take(*called);
    }
}

RunReferences load_run_references(const workspace::Workspace& ws, const Scenario& s) {
    RunShared shared;
    // The requests a scenario names are read once each; their folders' settings as each runs.
    workspace::TreeSnapshot snapshot;
    preload_references(
        s,
        [&](const std::string& id) -> std::variant<Scenario, std::string> {
            auto found = workspace::scenarios::read(ws, id);
            if (!found) return found.error().message;
            return std::move(*found);
        },
        [&](const std::string& path) {
            auto e = runner::run_entry_for(ws, path, nullptr, snapshot);
            const auto* r = e.saved();
            e.name = r && !text::is_blank(r->name) ? r->name : request_name_from_path(path);
            return e;
        },
        shared);
    return {std::move(shared.requests), std::move(shared.scenarios)};
}

std::expected<Scenario, std::string> find_scenario(const workspace::Workspace& ws, const std::string& wanted,
                                                   std::string* id) {
    if (auto byid = workspace::scenarios::read(ws, wanted)) {
        if (id) *id = wanted;
        return std::move(*byid);
    }
    if (auto listed = workspace::scenarios::list(ws)) {
        for (const auto& n : *listed) {
            if (n.error || n.name != wanted) continue;
            auto s = workspace::scenarios::read(ws, n.id);
            if (!s) return std::unexpected(s.error().message);
            if (id) *id = n.id;
            return std::move(*s);
        }
    }
    return std::unexpected(fmt::format("Scenario '{}' not found in {}", wanted, (ws.root / "scenarios").string()));
}

core::Task<FinishedRun> drive_scenario_run(PreparedRun p) {
    FinishedRun out;
    auto& run = out.run;
    auto& s = run.summary;
    const auto start = Clock::now();
    s.started_at = std::floor(
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::uint32_t seq = 0;
    if (p.kept) out.kept = *p.kept;
    std::vector<double> durations;
    bool stopped = false, bailed = false;
    std::optional<std::string> error;
    auto& shared = *p.run;

    // Numbers, announces, counts and keeps one result.
    auto record_step_result = [&](RunResult r) {
        r.seq = ++seq;
        if (p.publish) p.publish(r);
        r.exchange.reset();
        runner::tally_run_result(s, r);
        if (run.results.size() < runner::max_kept_passed ||
            (run.results.size() < runner::max_kept_results && !r.passed))
            run.results.push_back(std::move(r));
        else ++s.omitted;
    };

    for (std::uint32_t i = 0; i < p.iterations; ++i) {
        const auto it_start = Clock::now();
        s.per_iteration.push_back(runner::IterationSummary{i, 0, 0, 0, 0, 0, 0});
        ScenarioScope scope;
        scope.vars.ctx.layers.resize(Variables::outer);
        scope.vars.ctx.layers[Variables::given].values = {p.given.begin(), p.given.end()};
        if (!p.rows.empty()) {
            const auto& row = i < p.rows.size() ? p.rows[i] : p.rows.back();
            auto& data = scope.vars.ctx.layers[Variables::data];
            data.structured = true;
            for (const auto& [k, v] : row) data.values[k] = runner::cell_text(v);
        }
        for (const auto& l : p.outer) scope.vars.ctx.layers.push_back(l);
        scope.sink = record_step_result;
        scope.continue_on_failure = p.scenario.continue_on_failure;
        ScenarioRunContext ctx{p.run, std::make_shared<std::atomic<std::uint64_t>>(0), i, p.iterations};

        StepOutcome outcome = StepOutcome::next;
        if (shared.selection == RunShared::Selection::only) {
            if (p.kept) {
                for (const auto& [k, v] : p.kept->first) {
                    set_scenario_variable(scope, k, v);
                    if (p.kept->second.contains(k)) mark_secret_variable(ctx, scope, k, v);
                }
                scope.secret_names.insert(p.kept->second.begin(), p.kept->second.end());
            } else {
                outcome = co_await set_variables_from_rows(ctx, scope, p.scenario.variables);
            }
            if (outcome == StepOutcome::next) {
                const Step* target = nullptr;
                std::string where;
                auto visit = [&](const Step& step, const std::string& path) {
                    if (!target && path == shared.target) {
                        target = &step;
                        where = path;
                    }
                };
                walk_steps("steps", p.scenario.steps, visit);
                walk_steps("always", p.scenario.always, visit);
                if (target) outcome = co_await execute_step(ctx, scope, *target, where);
            }
        } else {
            outcome = co_await set_variables_from_rows(ctx, scope, p.scenario.variables);
            if (outcome == StepOutcome::next) {
                if (!p.rows.empty()) {
                    const auto& row = i < p.rows.size() ? p.rows[i] : p.rows.back();
                    for (const auto& [k, v] : row) set_scenario_variable(scope, k, v);
                }
                outcome = co_await run_step_list(ctx, scope, p.scenario.steps, "steps");
                const bool run_always =
                    !ends_run(outcome) && !p.scenario.always.empty() &&
                    !(shared.selection == RunShared::Selection::to && !shared.target.starts_with("always/"));
                if (run_always) {
                    const auto cof = scope.continue_on_failure;
                    scope.continue_on_failure = true;
                    auto always = co_await run_step_list(ctx, scope, p.scenario.always, "always");
                    scope.continue_on_failure = cof;
                    if (ends_run(always)) outcome = always;
                }
            }
        }
        out.kept = kept_values_of_scope(scope);
        durations.push_back(ms_between(it_start, Clock::now()));
        bool end = false;
        switch (outcome) {
            case StepOutcome::failed: bailed = true; break;
            case StepOutcome::reached_target: end = true; break;
            case StepOutcome::stopped:
                stopped = true;
                end = true;
                break;
            case StepOutcome::too_many_steps:
                error = fmt::format("Stopped: iteration {} ran more than {} steps (a loop that never ends?)", i + 1,
                                    step_budget);
                end = true;
                break;
            default: break;
        }
        if (end) break;
        if (shared.stop.cancelled()) {
            if (i + 1 < p.iterations) stopped = true;
            break;
        }
    }
    for (std::size_t k = 0; k < std::min(s.per_iteration.size(), durations.size()); ++k)
        s.per_iteration[k].duration_ms = durations[k];
    s.name = p.scenario.name;
    s.environment = p.environment;
    s.duration_ms = ms_between(start, Clock::now());
    s.iterations = p.iterations;
    s.stopped = stopped;
    s.bailed = bailed;
    s.error = std::move(error);
    s.passed = s.failed == 0 && !s.error;
    co_return out;
}

}  // namespace tavrel::api::scenario
