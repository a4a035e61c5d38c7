#pragma once
// The desktop program's self-updater: its state (`status`, the `pending` update, the verified
// package in `ready`, the by-hand version, the `busy` permit), the record the front end reads
// ("update_info", pushed as "tv:update"), the check of the manifest sources, the download with
// progress, and the installation now or at exit. The key comes from the caller: the desktop passes
// the one built in, a test the test's; no setting or variable replaces it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/update/release.hpp"
#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::app::update {

using workspace::UpdateMode;

inline constexpr std::uint64_t max_package_bytes = std::uint64_t{1} << 30;
inline constexpr unsigned progress_step = 5;

// One source: where its manifest is, and the base its package addresses start with.
struct UpdateSource {
    std::string manifest;
    std::string package_base;
};

// Every request of the updater (update checks and package downloads) fails once no further data
// of its answer has come for 30 seconds.
inline constexpr std::chrono::milliseconds update_read_timeout{30000};

struct UpdaterConfig {
    std::string current_version;
    std::optional<std::string> pubkey;              // the build's key; none or blank: no update signing
    std::vector<UpdateSource> sources;              // the built-in ones, asked in order
    std::optional<std::string> override_url;        // TAVREL_UPDATE_URL when set and not empty
    std::optional<std::filesystem::path> appimage;  // APPIMAGE when set
    bool knows_own_path = true;
    std::string download_page;
    // The longest wait for further data of an answer once connected.
    std::chrono::milliseconds read_timeout = update_read_timeout;
};

// Where the running program lies: APPIMAGE when set, and whether its own path is known.
struct InstallPlace {
    std::optional<std::filesystem::path> appimage;
    bool knows_own_path = true;
};

struct UpdaterHooks {
    std::function<UpdateMode()> mode;
    // Looked up each time the updater needs it; unset: the configuration's `appimage` and
    // `knows_own_path`.
    std::function<InstallPlace()> place;
    // The HTTP client options (the settings' proxy); an error text when the settings cannot give them.
    std::function<std::expected<engine::http::ClientOptions, std::string>()> client_options;
    std::function<void(const Json& info)> emit;  // "tv:update"
    // Before the restart into an installed update: stops every running server and the agent
    // listener (its link file goes with it).
    std::function<void()> before_restart;
};

// Where a found update came from: the override, or built-in source 0, 1 or 2.
struct UpdateOrigin {
    std::optional<std::size_t> source;  // none: the override
};

// Every request of the updater (checks and downloads) waits at most 10 seconds for its connection,
// whatever the user's own setting; the rest of the given options stays as it is.
inline constexpr std::chrono::milliseconds update_connect_timeout{10000};
engine::http::ClientOptions configure_update_client(engine::http::ClientOptions options);

class Updater {
public:
    Updater(UpdaterConfig config, UpdaterHooks hooks);
    ~Updater();

    Json info() const;
    Json status_snapshot() const;
    // "a build without update signing", "unknown location", "installed with a package manager".
    std::optional<std::string> why_not() const;
    std::optional<std::string> install_blocker() const;

    // One check; `by_hand` for the user's own (it shows "checking" and failures).
    core::Task<void> check(bool by_hand);
    // `update_download`: runs a download unless a check or download runs already.
    core::Task<void> download_command();
    // `update_install`: the stored package verified and installed over the AppImage. "No update is
    // ready" when none is stored; success means the caller restarts the program. A failed
    // installation marks the version as by hand and answers success = false without error text.
    std::expected<bool, std::string> install_now();
    // After `install_now` succeeded: runs the `before_restart` hook, then `restart`, which returns
    // only when the restart failed, with why. The status then goes back as after a failed
    // installation (the version marked by hand), so the user can get it another way.
    void restart_into_update(const std::function<std::string()>& restart);
    // At exit: installs a stored package, quietly.
    void install_on_exit();
    // First check after 20 s, then every 6 hours.
    core::Task<void> background_task();

    // The candidate package addresses for a found update (exposed for tests).
    std::vector<std::string> download_candidates(const std::string& package, const UpdateOrigin& origin) const;

private:
    struct State;
    core::Task<void> download();
    void set_status(Json status);
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::app::update
