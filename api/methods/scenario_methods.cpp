// The "scenario" methods: list, read, save, create, duplicate, move and delete saved scenarios and
// their folders; run one in the background ("scenario.run"), answer its questions, and show or
// clear the values its runs kept. The store calls run in the command's own task, the two deletes
// (which move whole folders to the trash) on the blocking pool.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <array>
#include <set>

#include "api/scenario/kept_values.hpp"
#include "api/methods/agent_runs.hpp"
#include "api/session/blocking.hpp"
#include "api/domain/route.hpp"
#include "api/methods/run_domains.hpp"
#include "api/methods/run_road.hpp"
#include "api/params/scenario.hpp"
#include "api/results/runner.hpp"
#include "api/results/scenario.hpp"
#include "api/runner/runner_state.hpp"
#include "api/scenario/commands.hpp"
#include "api/scenario/driver.hpp"
#include "api/scenario/engine.hpp"
#include "api/scenario/road_sender.hpp"
#include "api/send/cookie_jars.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/state.hpp"
#include "core/json/describe.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/trim.hpp"
#include "formats/check/check.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api {
namespace {

namespace asio = boost::asio;
namespace store = workspace::scenarios;
using scenario::scenario_state;
using scenario::ScenarioState;
using workspace::Scenario;

void emit_runner(Api& api, const std::string& run_id, runner::RunnerEventBody inner, bool agent = false) {
    emit_runner_event(api, run_id, std::move(inner), agent);
}

core::Task<ApiResult> flatten(core::Task<std::expected<ApiResult, ApiError>> t);

// A store call on the blocking pool: `fn` on the shared `job`; the store's error through
// `from_workspace_error`, the worker's as "internal". No closure enters a coroutine frame: g++ 12
// copies the captures of a closure passed into a co_await expression unsoundly, so `fn`
// captures nothing.
template <class Job, class Fn>
requires std::is_empty_v<Fn>
auto on_job(Api& api, Job job, Fn fn) {
    return on_blocking(api, [job, fn] { return fn(*job); });
}

template <class Job, class Fn>
requires std::is_empty_v<Fn> core::Task<ApiResult> blocking_store_call(Api& api, Job job, Fn fn) {
    return flatten(on_blocking(api, [job, fn] { return fn(*job); }));
}

core::Task<ApiResult> flatten(core::Task<std::expected<ApiResult, ApiError>> t) {
    auto r = co_await std::move(t);
    if (!r) co_return std::unexpected(r.error());
    co_return std::move(*r);
}

template <class T>
ApiResult json_of(const workspace::WsResult<T>& r) {
    if (!r) return fail(r.error());
    if constexpr (std::is_same_v<T, std::string>) return Json(*r);
    else return Json(nullptr);
}

// After a save, a move or a folder rename: the kept values and every reference follow the new
// id; nothing when the id stayed.
void follow_scenario_rename(Api& api, const workspace::Workspace& ws, const std::string& old_id,
                            const std::string& new_id, bool folder) {
    if (old_id == new_id) return;
    scenario_state(api)->follow_rename(old_id, new_id, folder);
    scenario::rewrite_scenario_references(ws, scenario::keep_reference,
                                          scenario::scenario_reference_mapping(folder, old_id, new_id));
}

// The id a store call answered after a save, a move or a folder rename, its references followed.
ApiResult followed(Api& api, const workspace::Workspace& ws, const std::string& old_id,
                   const workspace::WsResult<std::string>& moved, bool folder) {
    if (!moved) return fail(moved.error());
    follow_scenario_rename(api, ws, old_id, *moved, folder);
    return Json(*moved);
}

// The tree is at most as deep as the store's walk (33 levels), so recursion is bounded.
results::ScenarioNode entry_of(const workspace::ScenarioNode& n) {
    results::ScenarioNode e{n.id, n.name, n.folder, n.steps, n.seq, n.error, {}};
    e.children.reserve(n.children.size());
    for (const auto& c : n.children) e.children.push_back(entry_of(c));
    return e;
}

core::Task<ApiResult> scenario_list(std::shared_ptr<Api> api, std::string, Json) {
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto tree = store::tree(*ws);
    if (!tree) co_return fail(tree.error());
    std::vector<results::ScenarioNode> out;
    out.reserve(tree->size());
    for (const auto& n : *tree) out.push_back(entry_of(n));
    co_return rec::to_value(out);
}

core::Task<ApiResult> scenario_read(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioIdParam>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    const auto& q = p->first;
    const auto& ws = p->second;
    auto s = store::read(ws, q.id);
    if (!s) co_return fail(s.error());
    auto v = Scenario::to_value(*s);
    if (!v) co_return std::unexpected(ApiError::make(ErrorCode::internal, v.error().message));
    co_return std::move(*v);
}

core::Task<ApiResult> scenario_save(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioSaveParams>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    const auto& q = p->first;
    const auto& ws = p->second;
    co_return followed(*api, ws, q.id, store::save(ws, q.id, q.scenario), false);
}

core::Task<ApiResult> scenario_create(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::ScenarioCreateParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    co_return json_of(store::create(*ws, p->folder, std::move(p->scenario)));
}

core::Task<ApiResult> scenario_duplicate(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioIdParam>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return json_of(store::duplicate(p->second, p->first.id));
}

core::Task<ApiResult> scenario_delete(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioIdParam>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    const auto job = std::make_shared<const std::pair<params::ScenarioIdParam, workspace::Workspace>>(std::move(*p));
    auto r = co_await blocking_store_call(
        *api, job, [](const auto& j) -> ApiResult { return json_of(store::trash(j.second, j.first.id)); });
    if (r) scenario_state(*api)->clear(job->first.id, std::nullopt);
    co_return r;
}

core::Task<ApiResult> scenario_delete_folder(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioIdParam>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    const auto job = std::make_shared<const std::pair<params::ScenarioIdParam, workspace::Workspace>>(std::move(*p));
    auto r = co_await blocking_store_call(
        *api, job, [](const auto& j) -> ApiResult { return json_of(store::trash_folder(j.second, j.first.id)); });
    if (r) scenario_state(*api)->clear_folder(job->first.id);
    co_return r;
}

core::Task<ApiResult> scenario_move(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioMoveParams>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    const auto& q = p->first;
    const auto& ws = p->second;
    std::optional<std::size_t> index;
    if (q.index) index = static_cast<std::size_t>(*q.index);
    co_return followed(*api, ws, q.id, store::move_item(ws, q.id, q.folder, q.parent, index), q.folder);
}

core::Task<ApiResult> scenario_create_folder(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioCreateFolderParams>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return json_of(store::create_folder(p->second, p->first.parent, p->first.name));
}

core::Task<ApiResult> scenario_rename_folder(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = params_and_workspace<params::ScenarioRenameFolderParams>(*api, std::move(params));
    if (!p) co_return std::unexpected(p.error());
    const auto& q = p->first;
    const auto& ws = p->second;
    co_return followed(*api, ws, q.id, store::rename_folder(ws, q.id, q.name), true);
}

core::Task<ApiResult> scenario_answer(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::ScenarioAnswerParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    scenario_state(*api)->answer(p->run_id, std::move(p->value));
    co_return Json(nullptr);
}

core::Task<ApiResult> scenario_clear_values(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::ScenarioClearValuesParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    scenario_state(*api)->clear(p->id, p->key);
    co_return Json(nullptr);
}

// The same lookup the agent tools show: every known secret (the active environment's and the
// workspace's, stored values applied, then the run's own) written back as its reference.
core::Task<ApiResult> scenario_values(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::ScenarioIdParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return rec::to_value(scenario::scenario_value_rows(scenario::scenario_variables(*api, p->id)));
}

// ---- running

// Questions of a run started from the front end: the "ask" event, the answer through "scenario.answer".
// Only such a run asks: an agent's run has nobody at the window to answer.
class FrontEndAsker final : public scenario::Asker {
public:
    FrontEndAsker(std::shared_ptr<Api> api, std::string run_id) : api_(std::move(api)), run_id_(std::move(run_id)) {}
    std::shared_ptr<scenario::Answer> ask(const scenario::AskPrompt& q) override {
        auto answer = std::make_shared<scenario::Answer>();
        scenario_state(*api_)->put_question(run_id_, answer);
        emit_runner(*api_, run_id_, runner::RunAsk{q.variable, q.message, q.secret}, false);
        return answer;
    }

private:
    std::shared_ptr<Api> api_;
    std::string run_id_;
};

struct ScenarioTask {
    std::shared_ptr<Api> api;
    std::shared_ptr<runner::RunnerState> state;
    std::string run_id, scenario_id, workspace_key;
    std::filesystem::path root;
    std::shared_ptr<engine::http::CookieJar> jar;
    scenario::PreparedRun prepared;
    bool agent = false;
};

core::Task<void> run_scenario_task(ScenarioTask t) {
    auto api = t.api;
    auto state = t.state;
    const auto run_id = t.run_id;
    const bool agent = t.agent;
    t.prepared.publish = [api, state, run_id, agent](const runner::RunResult& r) {
        if (r.exchange) state->store_exchange(run_id, r.seq, r.exchange);
        emit_runner(*api, run_id, runner::RunResultEvent{r}, agent);
    };
    auto finished = co_await scenario::drive_scenario_run(std::move(t.prepared));
    if (t.jar) api->send_state().cookie_jars.save(t.workspace_key, *t.jar);
    auto sstate = scenario_state(*api);
    sstate->drop_question(run_id);
    if (auto ws = api->workspace_snapshot(); ws && ws->root == t.root)
        sstate->keep(t.scenario_id, std::move(finished.kept));
    runner::RunFinished done{finished.run.summary};
    state->add_recent(run_id, std::make_shared<const runner::StoredRun>(std::move(finished.run)));
    state->release(run_id);
    emit_runner(*api, run_id, std::move(done), agent);
}

template <class Variable>
void add_secrets(std::vector<runner::Secret>& out, const std::vector<Variable>& vars) {
    for (const auto& v : vars)
        if (v.enabled && v.secret) out.emplace_back(std::string(text::trim(v.key)), v.value);
}

struct PreloadJob {
    workspace::Workspace ws;
    Scenario scenario;
    std::optional<std::string> data_file;
    bool outside = false;
};
struct Preloaded {
    scenario::RunReferences refs;
    std::expected<std::vector<runner::DataRow>, std::string> rows;
};

Preloaded preload(const PreloadJob& job) {
    Preloaded out{scenario::load_run_references(job.ws, job.scenario), std::vector<runner::DataRow>{}};
    if (job.data_file && !text::is_blank(*job.data_file)) {
        auto data = runner::load_data_file(*job.data_file, job.ws.root, job.outside);
        if (!data) out.rows = std::unexpected(data.error());
        else out.rows = std::move(data->rows);
    }
    return out;
}

core::Task<ApiResult> scenario_run_for(std::shared_ptr<Api> api, Json params,
                                       std::shared_ptr<const session::AgentContext> agent) {
    auto p = read_params<params::ScenarioStartParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    // "variables" is read with the other parameters: a value that is no map of texts is refused
    // before the workspace or the scenario is looked at.
    std::map<std::string, std::string> given;
    for (auto& [k, v] : p->variables.entries) given.insert_or_assign(k, std::move(v));
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    // An agent's run reads no file outside the workspace (its data file, its body files).
    const auto settings = api->settings_snapshot(agent != nullptr);
    Scenario s;
    if (p->scenario) {
        s = std::move(*p->scenario);
    } else {
        auto job = std::make_shared<const std::pair<workspace::Workspace, std::string>>(*ws, p->id);
        auto read = co_await on_job(*api, job, [](const auto& j) { return store::read(j.first, j.second); });
        if (!read) co_return std::unexpected(read.error());
        if (!*read) co_return fail(read->error());
        s = std::move(**read);
    }
    auto run = std::make_shared<scenario::RunShared>();
    if (p->only) run->selection = scenario::RunShared::Selection::only, run->target = *p->only;
    else if (p->to) run->selection = scenario::RunShared::Selection::to, run->target = *p->to;

    for (const auto& [k, v] : given)
        if (auto problem = formats::check::check_variable_name(k))
            co_return std::unexpected(ApiError::invalid_input(*problem));
    if (auto problem = workspace::Scenario::check_templates(s))
        co_return std::unexpected(ApiError::invalid_input(*problem));
    if (auto problem = scenario::check_run_start(s, run->selection, run->target))
        co_return std::unexpected(ApiError::invalid_input(*problem));

    const auto job =
        std::make_shared<const PreloadJob>(PreloadJob{*ws, s, s.data_file, settings.files_outside_workspace});
    auto loaded = co_await on_job(*api, job, [](const PreloadJob& j) { return preload(j); });
    if (!loaded) co_return std::unexpected(loaded.error());
    if (!loaded->rows) co_return std::unexpected(ApiError::invalid_input(loaded->rows.error()));
    auto iterations = scenario::effective_iterations(s, run->selection, loaded->rows->size());
    if (!iterations) co_return std::unexpected(ApiError::invalid_input(iterations.error()));
    run->requests = std::move(loaded->refs.requests);
    run->scenarios = std::move(loaded->refs.scenarios);

    ScenarioTask t;
    t.api = api;
    t.state = runner::runner_state(*api);
    t.scenario_id = p->id;
    t.root = ws->root;
    t.workspace_key = send::workspace_key(*ws);
    auto& prep = t.prepared;
    if (run->selection == scenario::RunShared::Selection::only) prep.kept = scenario_state(*api)->kept(p->id);
    auto scope = send::send_scope(*api, *ws);
    add_secrets(run->secret_values, scope.environment);
    add_secrets(run->secret_values, scope.workspace);
    if (scope.redactions) run->redactions = *scope.redactions;
    run->allow_http_errors = false;
    run->script_timeout_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(settings.script_timeout_ms, 60'000));

    auto send = app_run_road(*api, *ws, settings, scope);
    t.agent = agent != nullptr;
    // Only a run started in the app writes to the request console.
    if (agent) send.road.console.reset();
    send.road.agent = std::move(agent);
    t.jar = send.road.jar;
    run->scripts = scenario::engine_scripts(send.road);
    run->sender = scenario::road_step_sender(std::move(send));

    prep.scenario = std::move(s);
    prep.rows = std::move(*loaded->rows);
    prep.iterations = *iterations;
    prep.given = std::move(given);
    prep.outer = std::move(scope.context.layers);
    prep.environment = scope.environment_name;
    t.run_id = send::random_uuid();
    // Without an asker an ask step takes the value given for the run or the one it has, or fails.
    if (!t.agent) run->asker = std::make_shared<FrontEndAsker>(api, t.run_id);
    prep.run = run;
    if (auto claimed = t.state->claim(t.run_id, run->stop); !claimed)
        co_return std::unexpected(ApiError::invalid_input(claimed.error()));
    const auto& name = prep.scenario.name;
    const results::RunStarted started{t.run_id, name, 0, prep.iterations, prep.environment};
    emit_runner(*api, t.run_id, runner::RunStartedEvent{name, 0, prep.iterations}, t.agent);

    // The guard: a run that dies of an internal fault still frees the slot and says it finished.
    auto guard = [api, state = t.state, id = std::make_shared<const std::string>(t.run_id),
                  agent = t.agent](std::exception_ptr e) {
        if (!e) return;
        scenario_state(*api)->drop_question(*id);
        state->release(*id);
        emit_runner(*api, *id, runner::RunFinished{}, agent);
    };
    // One strand: the run's parallel members interleave in it and never run at the same instant.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand, run_scenario_task(std::move(t)), std::move(guard));
    co_return rec::to_value(started);
}

core::Task<ApiResult> scenario_run(std::shared_ptr<Api> api, std::string, Json params) {
    co_return co_await scenario_run_for(std::move(api), std::move(params), nullptr);
}

constexpr std::array kRoutes{
    Route{"scenario.list", scenario_list},
    Route{"scenario.read", scenario_read},
    Route{"scenario.save", scenario_save},
    Route{"scenario.create", scenario_create},
    Route{"scenario.duplicate", scenario_duplicate},
    Route{"scenario.delete", scenario_delete},
    Route{"scenario.move", scenario_move},
    Route{"scenario.run", scenario_run},
    Route{"scenario.answer", scenario_answer},
    Route{"scenario.values", scenario_values},
    Route{"scenario.clearValues", scenario_clear_values},
    Route{"scenario.createFolder", scenario_create_folder},
    Route{"scenario.renameFolder", scenario_rename_folder},
    Route{"scenario.deleteFolder", scenario_delete_folder},
};

}  // namespace

core::Task<ApiResult> agent_scenario_run(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const session::AgentContext> agent) {
    co_return co_await scenario_run_for(std::move(api), std::move(params), std::move(agent));
}

core::Task<ApiResult> dispatch_scenario(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& r : kRoutes)
        if (r.name == method) co_return co_await r.handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api
