#include "api/session/load_runs.hpp"

#include <thread>

#include "load/store/run_store.hpp"

namespace tavrel::api::session {

namespace lmetrics = ::tavrel::load::metrics;
namespace lstore = ::tavrel::load::store;

namespace {

ApiError store_error(const lstore::StoreError& e) {
    return ApiError::make(error_code_named(e.code).value_or(ErrorCode::io), e.message);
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

std::optional<results::ActiveLoadRun> LoadRuns::status_snapshot() const {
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

std::expected<void, ApiError> LoadRuns::occupy(results::ActiveLoadRun view, std::filesystem::path runs_dir,
                                               const Starter& start) {
    std::lock_guard lock(mu_);
    if (slot_) return std::unexpected(ApiError::invalid_input(std::string(load_already_running)));
    auto handle = start();
    if (!handle) return std::unexpected(ApiError::invalid_input(handle.error()));
    slot_ = Active{std::move(view), std::move(runs_dir), std::move(*handle)};
    return {};
}

void LoadRuns::add_snapshot(std::string_view run_id, const lmetrics::LoadLiveStatus& snapshot) {
    std::lock_guard lock(mu_);
    if (!slot_ || slot_->view.run_id != run_id) return;
    auto& view = slot_->view;
    view.points.insert(view.points.end(), snapshot.points.begin(), snapshot.points.end());
    view.snapshot = snapshot;
}

void LoadRuns::store_finished(std::string_view run_id, const lmetrics::Summary& summary) {
    std::lock_guard store(store_mu_);
    std::optional<std::filesystem::path> dir;
    {
        std::lock_guard lock(mu_);
        if (slot_ && slot_->view.run_id == run_id) dir = slot_->runs_dir;
    }
    if (dir) lstore::save_load_run(*dir, run_id, summary);
    std::lock_guard lock(mu_);
    if (slot_ && slot_->view.run_id == run_id) slot_.reset();
}

std::expected<std::filesystem::path, ApiError> runs_dir_of(const Core& core, const workspace::Workspace& ws,
                                                           std::string_view test_id) {
    auto dir = lstore::load_runs_dir(core.data_dir(), ws.scope_prefix(), test_id);
    if (!dir) return std::unexpected(store_error(dir.error()));
    return std::move(*dir);
}

std::expected<workspace::Summary, ApiError> read_stored_run(const Core& core, const workspace::Workspace& ws,
                                                            std::string_view test_id, std::string_view run_id) {
    auto file = lstore::run_file_path(core.data_dir(), ws.scope_prefix(), test_id, run_id);
    if (!file) return std::unexpected(store_error(file.error()));
    auto summary = lstore::read_stored_run(*file);
    if (!summary) return std::unexpected(store_error(summary.error()));
    return std::move(*summary);
}

std::optional<workspace::StoredRun> read_run(const Core& core, const workspace::Workspace& ws, std::string_view test_id,
                                             std::string_view run_id) {
    auto summary = read_stored_run(core, ws, test_id, run_id);
    if (!summary) return std::nullopt;
    return workspace::StoredRun{lmetrics::run_record_of(std::string(run_id), *summary), std::move(*summary)};
}

std::expected<std::vector<workspace::LoadRunRecord>, ApiError> load_runs_of_test(const Core& core,
                                                                                 const workspace::Workspace& ws,
                                                                                 std::string_view test_id) {
    auto dir = runs_dir_of(core, ws, test_id);
    if (!dir) return std::unexpected(dir.error());
    return lstore::list_load_runs(*dir);
}

}  // namespace tavrel::api::session
