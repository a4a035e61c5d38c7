#pragma once
// The desktop's load run control: at most one load run at a time, started from a load test once
// its plan is ready and every host it sends to is local or confirmed; a live view of the run kept
// from its events; its outcome stored when it ends; stopped on request or when the program quits.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/load/records.hpp"
#include "load/metrics/summary.hpp"
#include "load/run/runner.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::load {

// Made shared by the application (`std::make_shared`): a finished run is stored on a worker of the
// application's blocking pool that keeps the registry alive but not the application, which, when
// it goes, waits for that pool to finish its work.
class LoadRuns : public std::enable_shared_from_this<LoadRuns> {
public:
    bool active() const;
    // Cancels the active run when its id is `run_id`; the run then winds down and is stored.
    void stop(std::string_view run_id);
    void stop_active();
    std::optional<LoadRunView> status_snapshot() const;
    // A test renamed or deleted while it runs: its outcome follows the new folder, or is dropped.
    void retarget(const std::filesystem::path& old_dir, std::string new_id, std::filesystem::path new_dir);
    // A test saved under a new id: retargets the active run and moves the runs folder (unless one
    // exists for the new id), under the lock, so the move cannot overlap the storing of a run.
    void move_runs(const std::filesystem::path& old_dir, std::string new_id, const std::filesystem::path& new_dir);
    void forget_folder(const std::filesystem::path& dir);
    // Waits up to `limit` for the slot to empty (polling), for quitting.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    friend core::Task<ApiResult> start_load_run(std::shared_ptr<Api>, workspace::LoadTest, std::string, bool,
                                                std::optional<std::vector<std::string>>,
                                                std::shared_ptr<const engine::http::HostApproval>);
    friend void handle_event(std::weak_ptr<Api>, std::string, ::tavrel::load::run::RunEvent);
    friend void store_finished_run(std::shared_ptr<LoadRuns>, std::weak_ptr<Api>, std::shared_ptr<EventSink>,
                                   std::string, ::tavrel::load::metrics::Summary);

    void retarget_locked(const std::filesystem::path& old_dir, std::string new_id, std::filesystem::path new_dir);

    struct Active {
        LoadRunView view;
        std::optional<std::filesystem::path> runs_dir;
        ::tavrel::load::run::StopHandle handle;
    };
    mutable std::mutex mu_;
    std::optional<Active> slot_;
    // Held while an outcome is stored and while a runs folder moves or is forgotten (taken before
    // `mu_`), so a move never overlaps a store; the registry's own lock stays short.
    std::mutex store_mu_;
};

// "load.start": the start result {"runId", "plannedMs", "targets": [[name, request], ...]}.
// `host_hook`: set for an AI agent's work; every host the plan names (token endpoints and the
// hosts of each data row too, local ones included) must pass it before anything is sent, and a
// refused one ends the start with the hook's message; during the run every request built per
// send puts its host to it as well.
core::Task<ApiResult> start_load_run(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     bool confirmed, std::optional<std::vector<std::string>> approved_hosts,
                                     std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);

// The hosts the test's targets reach with the values of its data file's rows (load/run/plan.hpp),
// with the open workspace's variables; none when there is no workspace or the file cannot be
// read (the start reports that). Nothing is sent. Blocking: the data file is read.
std::vector<std::string> data_row_hosts(Api& api, const workspace::LoadTest& test);

// The runs folder of a test of the open workspace.
std::expected<std::filesystem::path, ApiError> runs_dir_of(const Api& api, const workspace::Workspace& ws,
                                                           std::string_view test_id);

// The entry points that the agent tools and the course use, beside the rpc methods.
// "load.start" as a call: the start result, or the refusal.
core::Task<ApiResult> rpc_load_start(std::shared_ptr<Api> api, workspace::LoadTest test, std::string test_id,
                                     std::optional<std::vector<std::string>> approved_hosts, bool confirmed);
// A stored run's record (its list entry and summary), or the store's error.
std::expected<workspace::StoredRun, ApiError> read_saved_run(const Api& api, const workspace::Workspace& ws,
                                                             std::string_view test_id, std::string_view run_id);
// The same, or none when nothing is stored under that id.
std::optional<workspace::StoredRun> read_run(const Api& api, const workspace::Workspace& ws, std::string_view test_id,
                                             std::string_view run_id);
// The stored runs of a test, newest first.
std::expected<std::vector<lmetrics::LoadRunRecord>, ApiError> load_runs_of_test(const Api& api,
                                                                                const workspace::Workspace& ws,
                                                                                std::string_view test_id);

// The "load" domain's methods.
core::Task<ApiResult> dispatch_load(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::load
