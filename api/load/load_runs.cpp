#include "api/load/load_runs.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "api/events/event.hpp"
#include "api/load/load_tokens.hpp"
#include "api/runner/data_file.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/send/resolve.hpp"
#include "core/log/log.hpp"
#include "engine/http/exchange.hpp"
#include "core/text/trim.hpp"
#include "load/run/plan.hpp"
#include "load/store/run_store.hpp"

namespace tavrel::api::load {

namespace lrun = ::tavrel::load::run;
namespace lstore = ::tavrel::load::store;

namespace {

constexpr std::string_view already_running = "A load test is already running. Stop it first.";

double now_ms() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

ApiError store_error(const lstore::StoreError& e) {
    return ApiError::make(error_code_named(e.code).value_or(ErrorCode::io), e.message);
}

Json event_json(const std::string& run_id, const LoadRunEvent& inner) {
    return events::to_value(events::ApiEvent{events::LoadEvent{run_id, rec::json_of(inner)}});
}

}  // namespace

bool LoadRuns::active() const {
    std::lock_guard lock(mu_);
    return slot_.has_value();
}

void LoadRuns::stop(std::string_view run_id) {
    std::lock_guard lock(mu_);
    if (slot_ && slot_->view.run_id == run_id) slot_->handle.stop();
}

void LoadRuns::stop_active() {
    std::lock_guard lock(mu_);
    if (slot_) slot_->handle.stop();
}

std::optional<LoadRunView> LoadRuns::status_snapshot() const {
    std::lock_guard lock(mu_);
    if (!slot_) return std::nullopt;
    return slot_->view;
}

void LoadRuns::retarget(const std::filesystem::path& old_dir, std::string new_id, std::filesystem::path new_dir) {
    std::lock_guard lock(mu_);
    retarget_locked(old_dir, std::move(new_id), std::move(new_dir));
}

void LoadRuns::retarget_locked(const std::filesystem::path& old_dir, std::string new_id,
                               std::filesystem::path new_dir) {
    if (!slot_ || slot_->runs_dir != old_dir) return;
    slot_->view.test_id = std::move(new_id);
    slot_->runs_dir = std::move(new_dir);
}

void LoadRuns::move_runs(const std::filesystem::path& old_dir, std::string new_id,
                         const std::filesystem::path& new_dir) {
    std::lock_guard store(store_mu_);
    std::lock_guard lock(mu_);
    retarget_locked(old_dir, std::move(new_id), new_dir);
    std::error_code ec;
    if (lstore::path_exists(old_dir) && !lstore::path_exists(new_dir)) std::filesystem::rename(old_dir, new_dir, ec);
}

void LoadRuns::forget_folder(const std::filesystem::path& dir) {
    std::lock_guard store(store_mu_);
    std::lock_guard lock(mu_);
    if (slot_ && slot_->runs_dir == dir) slot_->runs_dir.reset();
}

bool LoadRuns::wait_idle(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (active()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::expected<std::filesystem::path, ApiError> runs_dir_of(const Api& api, const workspace::Workspace& ws,
                                                           std::string_view test_id) {
    auto dir = lstore::load_runs_dir(api.data_dir(), ws.scope_prefix(), test_id);
    if (!dir) return std::unexpected(store_error(dir.error()));
    return std::move(*dir);
}

// The finished run, on a blocking worker: stored (unless its test was deleted meanwhile), then
// the slot empties, so whoever sees the slot empty can read the run from the store; then the
// front end hears of it, unless the application has gone meanwhile.
void store_finished_run(std::shared_ptr<LoadRuns> runs, std::weak_ptr<Api> weak, std::shared_ptr<EventSink> events,
                        std::string run_id, lmetrics::Summary summary) {
    {
        std::lock_guard store(runs->store_mu_);
        std::optional<std::filesystem::path> dir;
        {
            std::lock_guard lock(runs->mu_);
            if (runs->slot_ && runs->slot_->view.run_id == run_id) dir = runs->slot_->runs_dir;
        }
        if (dir) lstore::save_load_run(*dir, run_id, summary);
        std::lock_guard lock(runs->mu_);
        if (runs->slot_ && runs->slot_->view.run_id == run_id) runs->slot_.reset();
    }
    if (weak.expired()) return;
    events->emit(event_json(run_id, LoadRunEvent{LoadFinishedEvent{std::move(summary)}}));
}

// Every event of a run, on the run's own threads: the live view follows its snapshots; the final
// summary goes to the application's blocking pool to be stored there, off the run's threads and
// never under the registry's lock.
void handle_event(std::weak_ptr<Api> weak, std::string run_id, lrun::RunEvent e) {
    auto api = weak.lock();
    if (!api) return;
    auto& runs = api->load_runs();
    if (e.snapshot) {
        {
            std::lock_guard lock(runs.mu_);
            if (runs.slot_ && runs.slot_->view.run_id == run_id) {
                auto& view = runs.slot_->view;
                view.points.insert(view.points.end(), e.snapshot->points.begin(), e.snapshot->points.end());
                view.snapshot = *e.snapshot;
            }
        }
        api->events().emit(event_json(run_id, LoadRunEvent{LoadSnapshotEvent{*e.snapshot}}));
        return;
    }
    if (!e.finished) return;
    boost::asio::post(api->send_state().blocking(), [runs = runs.shared_from_this(), weak, events = api->events_ptr(),
                                                     run_id = std::move(run_id),
                                                     summary = std::move(*e.finished)]() mutable {
        store_finished_run(std::move(runs), std::move(weak), std::move(events), std::move(run_id), std::move(summary));
    });
}

namespace {

// What a plan is built from: the data file's rows, the workspace's variable layers and the
// request settings. Blocking: the data file is read here.
std::expected<lrun::PlanInputs, ApiError> plan_inputs(Api& api, const workspace::Workspace& ws,
                                                      const workspace::LoadTest& test,
                                                      const workspace::Settings& settings) {
    lrun::PlanInputs in;
    if (test.data_file && !text::is_blank(*test.data_file)) {
        auto data = api::runner::load_data_file(text::trim(*test.data_file), ws.root, settings.files_outside_workspace);
        if (!data) return std::unexpected(ApiError::invalid_input(data.error()));
        in.data_columns = std::move(data->columns);
        in.data_rows = std::move(data->rows);
    }
    auto scope = send::send_scope(api, ws);
    in.ws = ws;
    in.ws.meta = scope.meta;
    in.environment = std::move(scope.environment);
    in.workspace_vars = std::move(scope.workspace);
    in.globals = std::move(scope.globals);
    in.auth_step = send::sending_auth_step();
    in.allow_outside_files = settings.files_outside_workspace;
    if (settings.request.timeout_ms) in.default_timeout = std::chrono::milliseconds(settings.request.timeout_ms);
    in.tls = send::tls_files(settings);
    return in;
}

}  // namespace

std::vector<std::string> data_row_hosts(Api& api, const workspace::LoadTest& test) {
    auto ws = api.require_workspace();
    if (!ws) return {};
    auto in = plan_inputs(api, *ws, test, api.settings_snapshot());
    if (!in) return {};
    return lrun::data_row_hosts(*in, test);
}

core::Task<ApiResult> start_load_run(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     bool confirmed, std::optional<std::vector<std::string>> approved_hosts,
                                     std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto& runs = api->load_runs();
    if (runs.active()) co_return std::unexpected(ApiError::invalid_input(std::string(already_running)));
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto dir = runs_dir_of(*api, *ws, test_id);
    if (!dir) co_return std::unexpected(dir.error());

    const auto settings = api->settings_snapshot();
    auto inputs = plan_inputs(*api, *ws, test, settings);
    if (!inputs) co_return std::unexpected(std::move(inputs.error()));
    auto& in = *inputs;
    LoadTokenRoad token_road;
    token_road.tokens = api->send_state().oauth_tokens.get();
    token_road.tls = &api->send_state().tls();
    token_road.blocking = &api->send_state().blocking();
    token_road.settings = settings;
    token_road.host_hook = host_hook;
    auto failed = co_await obtain_load_tokens(std::move(token_road), test, &in);
    if (failed) co_return std::unexpected(*failed);
    auto plan = lrun::build_load_plan(in, test);
    if (!plan) co_return std::unexpected(ApiError::invalid_input(plan.error()));

    if (host_hook) {
        // The hosts of the fixed targets and those each data row leads to, local ones too; a host
        // only a captured value leads to is put to the hook as each request is built.
        auto hosts = lrun::target_hosts(*plan);
        for (auto& h : lrun::data_row_hosts(in, test))
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
        for (const auto& host : hosts)
            if (auto ok = engine::http::check_host_approval(*host_hook, host); !ok)
                co_return std::unexpected(send::network_error(ok.error()));
        plan->host_hook = host_hook;
    }
    if (approved_hosts) {
        for (const auto& host : lrun::target_hosts(*plan))
            if (std::find(approved_hosts->begin(), approved_hosts->end(), host) == approved_hosts->end())
                co_return std::unexpected(ApiError::invalid_input(
                    "The load test now sends to " + host + ", which the user did not approve; nothing was started"));
        plan->confirmed_hosts = *approved_hosts;
    }
    if (!confirmed) {
        const auto hosts = lrun::non_local_target_hosts(*plan);
        if (!hosts.empty()) {
            std::string joined;
            for (const auto& h : hosts) joined += (joined.empty() ? "" : ", ") + h;
            co_return std::unexpected(ApiError::make(
                ErrorCode::confirm_target,
                "This sends load to " + joined + ". Only load test systems you own or are allowed to test."));
        }
    } else if (!approved_hosts) {
        plan->confirmed_hosts = lrun::target_hosts(*plan);
    }

    LoadRunView view;
    view.run_id = lrun::new_run_id();
    view.test_id = test_id;
    view.workspace_path = ws->root.string();
    view.name = test.name;
    view.started_at = now_ms();
    view.planned_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(lrun::planned_duration(test)).count());
    LoadStartResult started{view.run_id, view.planned_ms, {}};
    for (const auto& t : plan->targets) started.targets.emplace_back(t.name, t.request);
    Json result = rec::to_value(started);

    std::lock_guard lock(runs.mu_);
    if (runs.slot_) co_return std::unexpected(ApiError::invalid_input(std::string(already_running)));
    auto handle = lrun::start_load_runner(
        std::move(*plan),
        [weak = std::weak_ptr<Api>(api), id = view.run_id](lrun::RunEvent e) { handle_event(weak, id, std::move(e)); });
    if (!handle) co_return std::unexpected(ApiError::invalid_input(handle.error()));
    runs.slot_ = LoadRuns::Active{std::move(view), std::move(*dir), std::move(*handle)};
    co_return result;
}

core::Task<ApiResult> rpc_load_start(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     std::optional<std::vector<std::string>> approved_hosts, bool confirmed) {
    return start_load_run(std::move(api), std::move(test), std::move(test_id), confirmed, std::move(approved_hosts));
}

std::expected<workspace::StoredRun, ApiError> read_saved_run(const Api& api, const workspace::Workspace& ws,
                                                             std::string_view test_id, std::string_view run_id) {
    auto file = lstore::run_file_path(api.data_dir(), ws.scope_prefix(), test_id, run_id);
    if (!file) return std::unexpected(store_error(file.error()));
    auto summary = lstore::read_stored_run(*file);
    if (!summary) return std::unexpected(store_error(summary.error()));
    return workspace::StoredRun{lmetrics::run_record_of(std::string(run_id), *summary), std::move(*summary)};
}

std::optional<workspace::StoredRun> read_run(const Api& api, const workspace::Workspace& ws, std::string_view test_id,
                                             std::string_view run_id) {
    auto r = read_saved_run(api, ws, test_id, run_id);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::expected<std::vector<lmetrics::LoadRunRecord>, ApiError> load_runs_of_test(const Api& api,
                                                                                const workspace::Workspace& ws,
                                                                                std::string_view test_id) {
    auto dir = runs_dir_of(api, ws, test_id);
    if (!dir) return std::unexpected(dir.error());
    return lstore::list_load_runs(*dir);
}

}  // namespace tavrel::api::load
