#pragma once
// What the session layer works on of the application object: the stores of the application data
// folder, the event sink, the open workspace, the remembered state and the settings, the running
// sends and live connections, the connected AI agents, and the clock the waits go by. The
// application object (`Api`, api/api.hpp) is this plus what only the rpc methods reach (the
// running servers, the course, the file watcher), so the send road, live
// connections, scripts, the runner and scenarios take a `Core` and never call up into the methods.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "api/error.hpp"
#include "api/events.hpp"
#include "core/runtime/clock.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/workspace.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::workspace {
class History;
class Secrets;
class LocalValues;
class TrustedPrograms;
}  // namespace tavrel::workspace

namespace tavrel::api {
namespace send {
struct SendState;
struct HeldMcpConnection;
}  // namespace send
namespace live {
class LiveRegistry;
}
}  // namespace tavrel::api

namespace tavrel::api::results {
struct OpenTarget;                         // api/results/agents.hpp
enum class ActivityStatus : std::uint8_t;  // api/results/agents.hpp
}  // namespace tavrel::api::results

namespace tavrel::api::session {

class AgentState;
struct AgentSession;
class LoadRuns;
using results::ActivityStatus;
using results::OpenTarget;

class Core : public std::enable_shared_from_this<Core> {
public:
    virtual ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const std::filesystem::path& data_dir() const { return data_dir_; }
    EventSink& events() { return *events_; }
    std::shared_ptr<EventSink> events_ptr() const { return events_; }
    workspace::History* history() { return history_.get(); }
    workspace::Secrets& secrets() { return *secrets_; }
    workspace::LocalValues& local_values() { return *local_values_; }
    // The programs the user allowed to start as MCP servers ("trusted-programs.json"), read on
    // first use.
    const std::shared_ptr<workspace::TrustedPrograms>& trusted_programs() const { return trusted_programs_; }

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
    // The same for a change that may not happen: `f` answers whether it changed the state, and
    // only then is the file saved, still under the lock.
    template <class F>
    bool change_state_if(F&& f) {
        std::lock_guard lock(state_mu_);
        if (!f(state_)) return false;
        save_state_locked();
        return true;
    }
    workspace::LocalState state_copy() const {
        std::lock_guard lock(state_mu_);
        return state_;
    }
    // What `f` makes of the remembered state, read under the state lock without a copy of it.
    template <class F>
    auto read_state(F&& f) const {
        std::lock_guard lock(state_mu_);
        return f(std::as_const(state_));
    }
    void record_recent_workspace(const workspace::Workspace& ws);

    // The application settings ("settings.json"), read at start-up; commands work on copies.
    workspace::Settings settings_snapshot() const;
    // The settings as work started for an AI agent (`for_agent`) takes them: such work reads
    // no file outside the workspace folder, whatever the user allows their own work.
    workspace::Settings settings_snapshot(bool for_agent) const;
    void set_settings(workspace::Settings settings);

    // Running sends and streams, the request console, kept responses and cookie jars.
    send::SendState& send_state() { return *send_; }
    // The small pool of the running sends, where blocking work of a command runs (blocking.hpp).
    boost::asio::thread_pool& blocking_pool() { return *blocking_; }
    // The open WebSocket and socket connections and the file streams over them.
    live::LiveRegistry& live() { return *live_; }
    // A copy of the MCP connection open under that connection id, or none. The connections are
    // held by the "mcp" methods (api/mcp/mcp_domain.hpp).
    virtual std::optional<send::HeldMcpConnection> mcp_connection(const std::string& id) const = 0;

    // The one active load run (at most one runs at a time) and its live view (load_runs.hpp); the
    // "load" methods start it.
    LoadRuns& load_runs() { return *load_runs_; }
    // AI agents: the connected sessions, their activity log and open questions.
    AgentState& agent_state() { return *agents_; }
    // Lists and announces a new session for the client name of the link's hello.
    std::shared_ptr<AgentSession> register_agent(std::string_view client);
    // Cancels the session and takes it off the list; safe to call more than once.
    void unregister_agent(const std::shared_ptr<AgentSession>& session);
    void broadcast_agent_sessions();
    // Records the start of a tool call; gives the activity id.
    std::string start_agent_activity(const AgentSession& session, std::string_view tool, std::string title);
    void finish_agent_activity(std::string_view id, ActivityStatus status, std::optional<std::string> detail,
                               std::optional<OpenTarget> target);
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

protected:
    Core();
    void save_state_locked();
    void load_state();

    std::filesystem::path data_dir_;
    std::shared_ptr<EventSink> events_;
    std::unique_ptr<workspace::History> history_;
    std::unique_ptr<workspace::Secrets> secrets_;
    std::unique_ptr<workspace::LocalValues> local_values_;
    std::shared_ptr<workspace::TrustedPrograms> trusted_programs_;
    mutable std::shared_mutex ws_mu_;
    std::optional<workspace::Workspace> workspace_;
    mutable std::mutex state_mu_;
    workspace::LocalState state_;
    mutable std::shared_mutex settings_mu_;
    workspace::Settings settings_;
    // Shared, so this layer destroys them without their definitions: the application object
    // makes them.
    std::shared_ptr<send::SendState> send_;
    boost::asio::thread_pool* blocking_ = nullptr;  // the pool of `send_`
    std::shared_ptr<live::LiveRegistry> live_;
    std::shared_ptr<LoadRuns> load_runs_;
    std::unique_ptr<AgentState> agents_;
    std::atomic<bool> headless_{false};
    mutable std::mutex clock_mu_;
    std::shared_ptr<const core::runtime::Clock> clock_ = core::runtime::real_clock();
};

}  // namespace tavrel::api::session
