#pragma once
// The one load run of the application and the runs it stored, as the "load" methods and the agent
// tools both read them: at most one run at a time, its live view kept from its events, its outcome
// stored in its test's runs folder when it ends, stopped on request or when the program quits;
// and the reads of a test's stored runs. The "load" methods start the run (api/load/).
#include <chrono>
#include "core/expected.hpp"
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/results/load.hpp"
#include "api/session/core.hpp"
#include "load/metrics/summary.hpp"
#include "load/run/runner.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::session {

inline constexpr std::string_view load_already_running = "A load test is already running. Stop it first.";

// Made shared by the application (`std::make_shared`): a finished run is stored on a worker of the
// application's blocking pool that keeps the registry alive but not the application, which, when
// it goes, waits for that pool to finish its work.
class LoadRuns : public std::enable_shared_from_this<LoadRuns> {
public:
    // What starts a run: its stop handle, or the runner's refusal.
    using Starter = std::function<std::expected<::tavrel::load::run::StopHandle, std::string>()>;

    bool active() const;
    // Cancels the active run when its id is `run_id`; the run then winds down and is stored.
    void stop(std::string_view run_id);
    void stop_active();
    std::optional<results::ActiveLoadRun> status_snapshot() const;
    // A test renamed or deleted while it runs: its outcome follows the new folder, or is dropped.
    void retarget(const std::filesystem::path& old_dir, std::string new_id, std::filesystem::path new_dir);
    // A test saved under a new id: retargets the active run and moves the runs folder (unless one
    // exists for the new id), under the lock, so the move cannot overlap the storing of a run.
    void move_runs(const std::filesystem::path& old_dir, std::string new_id, const std::filesystem::path& new_dir);
    void forget_folder(const std::filesystem::path& dir);
    // Waits up to `limit` for the slot to empty (polling), for quitting.
    bool wait_idle(std::chrono::milliseconds limit) const;

    // Under the lock, while the slot is empty: `start` runs, and the run it started takes the slot
    // with its view and the runs folder its outcome goes to. Refused ("invalidInput") while a run
    // holds the slot, or with the runner's message.
    std::expected<void, ApiError> occupy(results::ActiveLoadRun view, std::filesystem::path runs_dir,
                                         const Starter& start);
    // A snapshot of the run `run_id`: its seconds join the live view, its figures replace those shown.
    void add_snapshot(std::string_view run_id, const ::tavrel::load::metrics::LoadLiveStatus& snapshot);
    // The run `run_id` ended: its summary is stored (unless its test was deleted meanwhile), then
    // the slot empties, so whoever sees the slot empty can read the run from the store. Blocking.
    void store_finished(std::string_view run_id, const ::tavrel::load::metrics::Summary& summary);

private:
    void retarget_locked(const std::filesystem::path& old_dir, std::string new_id, std::filesystem::path new_dir);

    struct Active {
        results::ActiveLoadRun view;
        std::optional<std::filesystem::path> runs_dir;
        ::tavrel::load::run::StopHandle handle;
    };
    mutable std::mutex mu_;
    std::optional<Active> slot_;
    // Held while an outcome is stored and while a runs folder moves or is forgotten (taken before
    // `mu_`), so a move never overlaps a store; the registry's own lock stays short.
    std::mutex store_mu_;
};

// The runs folder of a test of the open workspace.
std::expected<std::filesystem::path, ApiError> runs_dir_of(const Core& core, const workspace::Workspace& ws,
                                                           std::string_view test_id);
// A stored run's summary, or the store's error.
std::expected<workspace::Summary, ApiError> read_stored_run(const Core& core, const workspace::Workspace& ws,
                                                            std::string_view test_id, std::string_view run_id);
// The same, or none when nothing is stored under that id.
std::optional<workspace::StoredRun> read_run(const Core& core, const workspace::Workspace& ws, std::string_view test_id,
                                             std::string_view run_id);
// The stored runs of a test, newest first.
std::expected<std::vector<workspace::LoadRunRecord>, ApiError> load_runs_of_test(const Core& core,
                                                                                 const workspace::Workspace& ws,
                                                                                 std::string_view test_id);

}  // namespace tavrel::api::session
