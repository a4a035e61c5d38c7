#include "api/session/core.hpp"

#include <chrono>

#include "api/session/agents.hpp"
#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::session {

Core::Core() = default;
Core::~Core() = default;

void Core::load_state() {
    const auto path = data_dir_ / "state.json";
    auto text = workspace::read_text_file(path);
    if (!text) return;  // missing or unreadable: the empty state
    // Not a state record, down to one bad entry: the empty state, without a word; the next save
    // writes over the file.
    auto loaded = workspace::LocalState::from_json_text(*text);
    if (!loaded) return;
    state_ = std::move(*loaded);
}

void Core::save_state_locked() {
    // Indented for a person who opens the file; a text that is not UTF-8 is written replaced.
    const auto text = state_.to_value().dump(2, ' ', false, Json::error_handler_t::replace);
    if (auto w = workspace::write_file_atomic(data_dir_ / "state.json", text, false); !w)
        log::warn("api::state", "could not save local state: " + w.error().message);
}

void Core::record_recent_workspace(const workspace::Workspace& ws) {
    const auto path = workspace::display_path(ws.root);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    change_state([&](workspace::LocalState& s) {
        std::erase_if(s.recent, [&](const workspace::RecentWorkspace& r) { return r.path == path; });
        s.recent.insert(s.recent.begin(), workspace::RecentWorkspace{path, ws.meta.name, now});
        if (s.recent.size() > 12) s.recent.resize(12);
        s.last_workspace = path;
    });
}

std::optional<workspace::Workspace> Core::workspace_snapshot() const {
    std::shared_lock lock(ws_mu_);
    return workspace_;
}

std::expected<workspace::Workspace, ApiError> Core::require_workspace() const {
    auto ws = workspace_snapshot();
    if (!ws) return std::unexpected(ApiError::no_workspace());
    return std::move(*ws);
}

bool Core::update_open_workspace(const workspace::Workspace& ws) {
    std::unique_lock lock(ws_mu_);
    // The folder as both records wrote it, element by element: "a/x/.." is not "a".
    if (!workspace_ || workspace_->root != ws.root) return false;
    workspace_ = ws;
    return true;
}

void Core::set_open_workspace(std::optional<workspace::Workspace> ws) {
    std::unique_lock lock(ws_mu_);
    workspace_ = std::move(ws);
}

workspace::Settings Core::settings_snapshot() const {
    std::shared_lock lock(settings_mu_);
    return settings_;
}

workspace::Settings Core::settings_snapshot(bool for_agent) const {
    auto settings = settings_snapshot();
    if (for_agent) settings.files_outside_workspace = false;
    return settings;
}

void Core::set_settings(workspace::Settings settings) {
    std::unique_lock lock(settings_mu_);
    settings_ = std::move(settings);
}

}  // namespace tavrel::api::session
