#pragma once
// The application object: one per program run, shared by every rpc call and background task. It
// holds the stores of the application data folder, the event sink, and (as their subsystems land)
// the open workspace and the registries of running work. Its one entry is `rpc`: a method name
// ("settings.get") and a JSON parameter value in, a JSON result or an ApiError out.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "academy/course_files.hpp"
#include "api/catalog/document_cache.hpp"
#include "api/error.hpp"
#include "api/events.hpp"
#include "core/runtime/clock.hpp"
#include "core/task.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/watcher.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace {
class History;
class TrustStore;
class Secrets;
class LocalValues;
}  // namespace tavrel::workspace

namespace tavrel::api {

namespace load {
class LoadRuns;
}
namespace send {
struct SendState;
}
namespace live {
class LiveRegistry;
}
namespace mcp {
struct HeldMcpConnection;
}
namespace server {
class ServerRegistry;
}
namespace academy {
class AcademyState;
}
namespace session {
class AgentState;
struct AgentSession;
struct OpenTarget;
enum class ActivityStatus : std::uint8_t;
}  // namespace session

struct ApiOptions {
    // Where the key of the secrets store comes from; the platform's secret storage by default.
    workspace::KeySource secrets_key;
    // The course's texts; the course shipped with the program when unset.
    std::optional<std::span<const ::tavrel::academy::CourseFile>> course_files;
};

class Api : public std::enable_shared_from_this<Api> {
public:
    // Never fails: files that cannot be used give empty or default values (and a log line).
    static std::shared_ptr<Api> create(std::filesystem::path data_dir, std::shared_ptr<EventSink> events,
                                       ApiOptions options = {});
    ~Api();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    EventSink& events() { return *events_; }
    std::shared_ptr<EventSink> events_ptr() const { return events_; }
    workspace::History* history() { return history_.get(); }
    workspace::Secrets& secrets() { return *secrets_; }
    workspace::LocalValues& local_values() { return *local_values_; }

    // A copy of the open workspace, so no lock is held while a command runs.
    std::optional<workspace::Workspace> workspace_snapshot() const;
    std::expected<workspace::Workspace, ApiError> require_workspace() const;
    // Replaces the open workspace when `ws` is the same folder; false when another (or none) is open.
    bool update_open_workspace(const workspace::Workspace& ws);
    void set_open_workspace(std::optional<workspace::Workspace> ws);

    // The remembered state ("state.json"): recent workspaces, active environments, the last
    // workspace. `f` runs under the state lock and the file is saved after it.
    template <class F>
    void change_state(F&& f) {
        std::lock_guard lock(state_mu_);
        f(state_);
        save_state_locked();
    }
    workspace::LocalState state_copy() const {
        std::lock_guard lock(state_mu_);
        return state_;
    }
    void record_recent_workspace(const workspace::Workspace& ws);

    // The application settings ("settings.json"), read at start-up; commands work on copies.
    workspace::Settings settings_snapshot() const;
    void set_settings(workspace::Settings settings);

    // The running servers, keyed by run id.
    server::ServerRegistry& server_registry() { return *servers_; }
    std::shared_ptr<server::ServerRegistry> server_registry_ptr() const { return servers_; }
    // "trusted-servers.json": the server definitions that may start with their workspace.
    workspace::TrustStore& trusted_servers() { return *trusted_servers_; }

    // Running sends and streams, the request console, kept responses and cookie jars.
    send::SendState& send_state() { return *send_; }
    // The open WebSocket and socket connections and the file streams over them.
    live::LiveRegistry& live() { return *live_; }
    // A copy of the MCP connection open under that connection id, or none (api/mcp/mcp_domain.hpp).
    std::optional<mcp::HeldMcpConnection> mcp_connection(const std::string& id) const;
    // The one active load run (at most one runs at a time).
    load::LoadRuns& load_runs() { return *load_runs_; }
    // The last downloaded catalogue description (one slot, 15 minutes).
    catalog::DocumentCache& document_cache() { return document_cache_; }
    // Stops every running send and stream; also done when the object is destroyed.
    void stop_running_work();

    // Opens the remembered last workspace ("lastWorkspace") and makes it the open one, as
    // "workspace.open" does. Called once at start-up; any failure leaves nothing open, reports
    // nothing and keeps the remembered path for the next start.
    void reopen_last_workspace();

    // Watches the open workspace's folder and reports settled outside changes as
    // "workspaceChanged"; none stops watching. A failure is logged and the workspace stays open.
    void watch_workspace(const std::optional<std::filesystem::path>& root);

    // Running work that ending the program would cut off. Each value is read under its own
    // registry's lock, released before returning.
    std::size_t running_server_count() const;
    bool load_run_active() const;
    bool has_running_work() const { return running_server_count() > 0 || load_run_active(); }
    // Asks every running server to stop; returns without waiting for them to wind down.
    void stop_all_servers();
    // Signals the active load run, if any, to stop; `load_run_active` turns false once it has.
    void stop_load_run();

    // The course (api/academy): the loaded course, the learner's progress, the time offset.
    academy::AcademyState& academy() { return *academy_; }

    // AI agents (api/agents): the connected sessions, their activity log and open questions.
    session::AgentState& agent_state() { return *agents_; }
    // Lists and announces a new session for the client name of the link's hello.
    std::shared_ptr<session::AgentSession> register_agent(std::string_view client);
    // Cancels the session and takes it off the list; safe to call more than once.
    void unregister_agent(const std::shared_ptr<session::AgentSession>& session);
    void broadcast_agent_sessions();
    // Records the start of a tool call; gives the activity id.
    std::string start_agent_activity(const session::AgentSession& session, std::string_view tool, std::string title);
    void finish_agent_activity(std::string_view id, session::ActivityStatus status, std::optional<std::string> detail,
                               std::optional<session::OpenTarget> target);
    // Set by the command-line program on a core that runs without a window: no question can be put.
    bool headless() const { return headless_.load(); }
    void set_headless(bool on) { headless_.store(on); }
    // The time the core's waits go by (a question's time-out): the steady clock, or a test's
    // manual clock set before the work starts.
    std::shared_ptr<const core::runtime::Clock> clock() const {
        std::lock_guard lock(clock_mu_);
        return clock_;
    }
    void set_clock(std::shared_ptr<const core::runtime::Clock> clock) {
        std::lock_guard lock(clock_mu_);
        clock_ = std::move(clock);
    }

private:
    Api() = default;
    // True on a thread the Api itself runs and joins when destroyed (the file watcher's, the send
    // pool's): the last reference dropped there is destroyed on a thread of its own.
    bool on_own_thread();
    void save_state_locked();
    void load_state();
    std::filesystem::path data_dir_;
    std::shared_ptr<EventSink> events_;
    std::unique_ptr<workspace::History> history_;
    std::unique_ptr<workspace::Secrets> secrets_;
    std::unique_ptr<workspace::LocalValues> local_values_;
    mutable std::shared_mutex ws_mu_;
    std::optional<workspace::Workspace> workspace_;
    mutable std::mutex state_mu_;
    workspace::LocalState state_;
    mutable std::shared_mutex settings_mu_;
    workspace::Settings settings_;
    std::mutex watcher_mu_;
    std::unique_ptr<workspace::Watcher> watcher_;
    std::unique_ptr<send::SendState> send_;
    std::unique_ptr<live::LiveRegistry> live_;
    std::shared_ptr<load::LoadRuns> load_runs_;
    std::shared_ptr<server::ServerRegistry> servers_;
    std::unique_ptr<workspace::TrustStore> trusted_servers_;
    catalog::DocumentCache document_cache_;
    std::unique_ptr<session::AgentState> agents_;
    std::unique_ptr<academy::AcademyState> academy_;
    std::atomic<bool> headless_{false};
    mutable std::mutex clock_mu_;
    std::shared_ptr<const core::runtime::Clock> clock_ = core::runtime::real_clock();
};

// The rpc entry. Arguments by value: the task owns them for its whole life.
core::Task<ApiResult> rpc(std::shared_ptr<Api> api, std::string method, Json params);
// An agent's work has an entry of its own, with a gate in front (api/agents/gate.hpp).

// The dispatcher behind `rpc`: the method table (api/methods/method_table.hpp) names what serves
// each whole name, a method file's route or its domain's sub-dispatcher; a name it lacks is
// "Unknown method '<name>'".
core::Task<ApiResult> dispatch(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api
