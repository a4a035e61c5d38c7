#include "api/load/load_domain.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "api/events/event.hpp"
#include "api/load/load_tokens.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/send/resolve.hpp"
#include "core/log/log.hpp"
#include "engine/http/exchange.hpp"
#include "load/run/plan.hpp"

namespace tavrel::api::load {

namespace lrun = ::tavrel::load::run;

namespace {

double now_ms() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

events::ApiEvent load_event(const std::string& run_id, const LoadRunEvent& inner) {
    return events::LoadEvent{run_id, rec::hold(inner)};
}

// The finished run, on a blocking worker: stored (unless its test was deleted meanwhile), then
// the slot empties, so whoever sees the slot empty can read the run from the store; then the
// front end hears of it, unless the application has gone meanwhile.
void store_finished_run(std::shared_ptr<LoadRuns> runs, std::weak_ptr<Api> weak, std::shared_ptr<EventSink> events,
                        std::string run_id, lmetrics::Summary summary) {
    runs->store_finished(run_id, summary);
    if (weak.expired()) return;
    events->emit(load_event(run_id, LoadRunEvent{LoadFinishedEvent{std::move(summary)}}));
}

// Every event of a run, on the run's own threads: the live view follows its snapshots; the final
// summary goes to the application's blocking pool to be stored there, off the run's threads and
// never under the registry's lock.
void handle_event(std::weak_ptr<Api> weak, std::string run_id, lrun::RunEvent e) {
    auto api = weak.lock();
    if (!api) return;
    auto& runs = api->load_runs();
    if (e.snapshot) {
        runs.add_snapshot(run_id, *e.snapshot);
        api->events().emit(load_event(run_id, LoadRunEvent{LoadSnapshotEvent{*e.snapshot}}));
        return;
    }
    if (!e.finished) return;
    boost::asio::post(api->send_state().blocking(), [runs = runs.shared_from_this(), weak, events = api->events_ptr(),
                                                     run_id = std::move(run_id),
                                                     summary = std::move(*e.finished)]() mutable {
        store_finished_run(std::move(runs), std::move(weak), std::move(events), std::move(run_id), std::move(summary));
    });
}

}  // namespace

core::Task<ApiResult> start_load_run(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     bool confirmed, std::optional<std::vector<std::string>> approved_hosts,
                                     std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto& runs = api->load_runs();
    if (runs.active()) co_return std::unexpected(ApiError::invalid_input(std::string(session::load_already_running)));
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto dir = runs_dir_of(*api, *ws, test_id);
    if (!dir) co_return std::unexpected(dir.error());

    // An agent's run (it comes with a host hook) reads no file outside the workspace.
    const auto settings = api->settings_snapshot(host_hook != nullptr);
    auto reading = runner::load_plan_inputs(*api, *ws, test, settings);
    auto inputs = co_await std::move(reading);
    if (!inputs) co_return std::unexpected(std::move(inputs.error()));
    auto& in = *inputs;
    // An agent's run (it comes with a host hook) reads nothing below a hidden name.
    in.hidden_files = host_hook == nullptr;
    LoadTokenRoad token_road;
    token_road.tokens = api->send_state().oauth_tokens.get();
    token_road.tls = &api->send_state().tls();
    token_road.blocking = &api->send_state().blocking();
    token_road.settings = settings;
    token_road.host_hook = host_hook;
    auto plan = co_await prepare_load_plan(std::move(token_road), test, &in);
    if (!plan) co_return std::unexpected(std::move(plan.error()));

    if (host_hook) {
        // The hosts of the fixed targets and those each data row leads to, local ones too; a host
        // only a captured value leads to is put to the hook as each request is built.
        auto hosts = lrun::target_hosts(*plan);
        for (auto& h : lrun::data_row_hosts(in, test))
            if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
        for (const auto& host : hosts)
            if (auto ok = engine::http::check_host_approval(*host_hook, host); !ok)
                co_return std::unexpected(ApiError::network(ok.error()));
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

    ActiveLoadRun view;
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

    const auto start = [&plan, weak = std::weak_ptr<Api>(api), id = view.run_id] {
        return lrun::start_load_runner(std::move(*plan),
                                       [weak, id](lrun::RunEvent e) { handle_event(weak, id, std::move(e)); });
    };
    if (auto taken = runs.occupy(std::move(view), std::move(*dir), start); !taken)
        co_return std::unexpected(std::move(taken.error()));
    co_return result;
}

core::Task<ApiResult> rpc_load_start(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     std::optional<std::vector<std::string>> approved_hosts, bool confirmed) {
    return start_load_run(std::move(api), std::move(test), std::move(test_id), confirmed, std::move(approved_hosts));
}

}  // namespace tavrel::api::load
