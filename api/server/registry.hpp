#pragma once
// The registry of running servers: every server started in this program, keyed by its run id (a
// random version 4 UUID), with the record the front end shows, the running server itself and the
// traffic log "server.log" reads. Taking an entry out and dropping it stops its server. A server
// reports through the sink `forward_events` makes: entries go to the run's log, every event to
// the application's event sink as {"type":"server","runId",…,"event"}, and a stop takes the
// entry out. The lock is held only for lookups and changes; a run's log has its own lock, taken
// only after the registry's is released.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/events.hpp"
#include "core/runtime/cancel.hpp"
#include "core/task.hpp"
#include "servers/records/results.hpp"
#include "servers/server/server.hpp"

namespace tavrel::api::server {

using servers::records::RunningServer;

// The traffic of one run, oldest first: at most 5000 entries and 32 MiB by estimate (a single
// entry stays whatever its size).
class ServerLog {
public:
    static constexpr std::size_t max_entries = 5000;
    static constexpr std::uint64_t max_bytes = 33'554'432;

    void push(servers::TrafficEntry entry);
    void clear();
    std::vector<servers::TrafficEntry> entries() const;
    // Copies of the newest entries that `keep` accepts, newest first, at most `max` of them; the
    // walk back stops at the first entry stamped before `since_ms`. `keep` runs under the lock.
    std::vector<servers::TrafficEntry> newest_since(
        double since_ms, std::size_t max, const std::function<bool(const servers::TrafficEntry&)>& keep) const;
    std::uint64_t bytes() const;

    static std::uint64_t estimate(const servers::TrafficEntry& entry);

private:
    mutable std::mutex mutex_;
    std::deque<servers::TrafficEntry> entries_;
    std::uint64_t bytes_ = 0;
};

// Filled once, by the run's first stop: its text, if any.
struct EndCell {
    std::mutex mutex;
    bool filled = false;
    std::optional<std::string> text;

    void fill(std::optional<std::string> t);
    std::optional<std::optional<std::string>> get();
};

struct RunEntry {
    RunningServer info;
    std::shared_ptr<servers::ServerHandle> server;
    std::shared_ptr<ServerLog> log;
    // Fired when the run leaves the registry (or is refused by it): its stats ticker ends on it.
    core::runtime::CancelToken stop;
};

class ServerRegistry : public std::enable_shared_from_this<ServerRegistry> {
public:
    // Refuses a run whose server has ended already (code "server", its stop text or "The server
    // stopped") and a second run of the same saved server in the same workspace folder
    // ("invalidInput", "'<name>' is already running"); a refused entry's server is stopped.
    std::expected<void, ApiError> add(RunEntry entry, EndCell& end);
    std::optional<std::string> find(const std::string& workspace_path, const std::string& server_id) const;
    // Starts with the workspace that run at once start each saved server once: a pass takes the
    // server for itself before starting it (false while another pass holds it) and gives it back
    // when the start has ended.
    bool take_auto_start(const std::string& workspace_path, const std::string& server_id);
    void give_back_auto_start(const std::string& workspace_path, const std::string& server_id);
    // Stops the run and forgets it; false when the run id is not registered.
    bool stop(const std::string& run_id);
    void stop_all();
    // Stops every run of this saved server in this workspace folder.
    void stop_matching(const std::string& workspace_path, const std::string& server_id);
    // Stops every run started from this workspace folder (compared byte for byte), all taken out
    // under one hold of the lock.
    void stop_workspace(const std::string& workspace_path);
    // A copy of every run's record with its counters, taken under the lock; the earliest start
    // first (start times compared by their IEEE total order: a NaN with its sign bit clear comes
    // after every number, one with its sign bit set before every number, and -0 before +0).
    std::vector<RunningServer> list() const;
    std::size_t size() const;
    std::shared_ptr<servers::ServerHandle> server(const std::string& run_id) const;
    std::shared_ptr<ServerLog> log(const std::string& run_id) const;
    std::optional<RunningServer> info(const std::string& run_id) const;
    // The definition the run serves now; none when the run id is not registered.
    std::optional<workspace::Server> definition(const std::string& run_id) const;
    // Hands the definition to the run; none when the run id is not registered, else whether the
    // server took it without a restart (the entry's name follows when it did).
    std::optional<bool> update(const std::string& run_id, const workspace::Server& def,
                               const workspace::ResolveContext& variables);
    // A saved server was written (and perhaps renamed to `new_id`): its runs in this folder take
    // the new id and name and get the definition, which a run applies only when it can without a
    // restart (whether it did is not reported).
    void saved(const std::string& workspace_path, const std::string& old_id, const std::string& new_id,
               const workspace::Server& def, const workspace::ResolveContext& variables);

    // An AI agent's save: its runs in this folder take the new id and name only; the definition
    // reaches them through "server.update", which the agent's tool calls when the change may be
    // applied without showing the user (not for a new relay target or fallback proxy).
    void renamed(const std::string& workspace_path, const std::string& old_id, const std::string& new_id,
                 const std::string& name);

    // The sink of one run: traffic to its log, a stop to the end cell and out of the registry,
    // and every event to `events` (held weakly, like the registry).
    servers::EventSink forward_events(std::string run_id, std::shared_ptr<ServerLog> log, std::shared_ptr<EndCell> end,
                                      std::weak_ptr<EventSink> events);

private:
    std::shared_ptr<RunEntry> take(const std::string& run_id);
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RunEntry>> runs_;
    std::set<std::pair<std::string, std::string>> auto_starting_;  // workspace folder, server id
};

// Sends the run's counters as {"type":"stats"} events at most every 250 ms while they change,
// until the run's `stop` fires (it leaves the registry) or its server is gone.
core::Task<void> server_stats_ticker(std::string run_id, std::weak_ptr<servers::ServerHandle> server,
                                     core::runtime::CancelToken stop, std::weak_ptr<EventSink> events);

// The "server" application event of a run.
events::ApiEvent server_event(const std::string& run_id, const servers::records::ServerRunEvent& inner);

}  // namespace tavrel::api::server
