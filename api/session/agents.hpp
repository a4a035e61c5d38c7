#pragma once
// A connected AI agent and what the user watches of it. `AgentSession` is shared by the api's
// session list, the link that registered it and every call or question that runs for it; the
// `AgentState` of the application object keeps the sessions, the bounded activity log (200
// entries) and the open approval questions, each list behind its own mutex, never held across a
// suspension point. Registering, finishing and the rest are members of `Api` (api/api.hpp).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/session/agent_records.hpp"
#include "core/runtime/cancel.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::session {

// What the user granted one session for the rest of its life.
struct Grants {
    std::set<std::string> approved_hosts;
    // Hosts a request of this session was stopped from reaching, not yet asked about: the next
    // host question of the session asks about them with its own.
    std::set<std::string> blocked_hosts;
    // Places ("host:port") the user let this session's requests carry secrets to.
    std::set<std::string> secret_places;
    // Hosts a request of this session was stopped from carrying secrets to (a redirect's, a data
    // row's), for the error of that send.
    std::set<std::string> secret_stopped;
    bool changes_allowed = false;
};

// One permit: a session puts at most one question to the user at a time.
class AskLock {
public:
    AskLock();
    ~AskLock();
    AskLock(const AskLock&) = delete;
    AskLock& operator=(const AskLock&) = delete;
    // Completes holding the permit, or gives false when `cancel` or `session` ended the wait first.
    core::Task<bool> acquire(core::runtime::CancelToken call, core::runtime::CancelToken session);
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct AgentSession {
    std::string id;           // UUID v4, 36 characters
    std::string client;       // display name
    double connected_at = 0;  // ms since the epoch, whole
    core::runtime::CancelToken cancel;

    mutable std::mutex grants_mu;
    Grants grants;
    AskLock ask_lock;
    mutable std::mutex declined_mu;
    std::optional<std::chrono::steady_clock::time_point> enable_declined_at;
    // Copies under the lock.
    Grants grants_copy() const {
        std::lock_guard lock(grants_mu);
        return grants;
    }
    SessionSummary summary() const { return {id, client, connected_at}; }
};
using SessionPtr = std::shared_ptr<AgentSession>;

// The display name of a client name given in the link's hello.
std::string display_name(std::string_view client);

// A random UUID version 4, lower-case, hyphenated.
std::string new_agent_id();
// The current UTC time in whole milliseconds since the epoch.
std::int64_t now_unix_millis();

// Sends an agent event to the window, in its record's form.
void emit_agent_event(session::Core& api, AgentEventBody body);
// Whether agent events reach anyone: the headless program's sink drops every event, so what only
// an event would carry need not be made.
bool agent_events_heard(session::Core& api);

struct PendingConfirm;

// The agent lists of the application object.
class AgentState {
public:
    AgentState();
    ~AgentState();
    static constexpr std::size_t max_activity = 200;

    std::mutex sessions_mu;
    std::vector<SessionPtr> sessions;
    std::mutex activity_mu;
    std::deque<AgentActivity> activity;
    std::mutex pending_mu;
    std::vector<std::shared_ptr<PendingConfirm>> pending;
};

}  // namespace tavrel::api::session
