#pragma once
// The agent context of work done for an AI agent. Asio has no task-local storage, so the context
// travels explicitly: the session, the host hook the network layer asks before it contacts any
// host, and the token of the tool call. Records that start network work (client options, runs,
// load plans, live connections) carry an optional `AgentContext`; absent means the user's own work.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/cancel.hpp"
#include "engine/http/options.hpp"

namespace tavrel::api::session {

struct AgentSession;

// The hosts one tool call's work was stopped from reaching, noted by the hooks of that call. The
// session's hooks also note them in the session's grants (`blocked_hosts`), which the next host
// question of the session asks about and a stopped send's error names.
class BlockedHosts {
public:
    void note(std::string host) {
        std::lock_guard lock(mu_);
        hosts_.insert(std::move(host));
    }
    std::set<std::string> hosts() const {
        std::lock_guard lock(mu_);
        return hosts_;
    }

private:
    mutable std::mutex mu_;
    std::set<std::string> hosts_;
};
using BlockedHostsPtr = std::shared_ptr<BlockedHosts>;

// The request headers one tool call's sends put on the wire, as they went out (secrets filled in),
// noted by the send road: the tool hides their sensitive values wherever the peer echoes them,
// while the result it shows keeps each secret written as its "{{name}}". Only the sensitive
// headers are kept, each name and value once, so a run of many sends holds one entry per
// credential, not one per send.
class SentHeaders {
public:
    void note(const engine::http::Headers& headers);
    void note(const std::vector<std::pair<std::string, std::string>>& headers);
    std::vector<std::pair<std::string, std::string>> headers() const {
        std::lock_guard lock(mu_);
        return headers_;
    }

private:
    void note_one(std::string_view name, std::string_view value);

    mutable std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::set<std::pair<std::string, std::string>> seen_;
};

// The session's hook: a host passes when the session (or this hook) approved it; any other host
// is refused and noted in the session's blocked hosts (and the call's).
class SessionHostHook final : public engine::http::HostApproval {
public:
    // `extra`: hosts approved for this one piece of work (an answered host question).
    SessionHostHook(std::shared_ptr<AgentSession> session, BlockedHostsPtr blocked,
                    std::vector<std::string> extra = {});
    bool allows_host(std::string_view host) const override;

private:
    std::shared_ptr<AgentSession> session_;
    BlockedHostsPtr blocked_;
    std::vector<std::string> extra_;
};

struct AgentContext {
    std::shared_ptr<AgentSession> session;
    std::shared_ptr<const engine::http::HostApproval> host_hook;  // never null inside a context
    core::runtime::CancelToken call;
    // The user allowed this call's load test to send to its hosts: set by the load tool from the
    // answer of its approval question, never from the agent's arguments ("load.start" ignores
    // the "confirmed" the agent passes).
    bool load_confirmed = false;
    // The fingerprint of the MCP server program the user allowed this call to start: set by the
    // send tool from the answer of its question; a send starts that program and no other.
    std::optional<std::string> approved_program;
    // Where the hooks of this context note the hosts they refused (the tool call's own list).
    BlockedHostsPtr blocked;
    // Where a send for this call notes the request headers it sent; none when nobody asks.
    std::shared_ptr<SentHeaders> sent_headers;

    // The context every tool body starts in: a hook that refuses every host the session has not
    // approved, noting them in `blocked` (a list of its own when none is given).
    static AgentContext for_call(std::shared_ptr<AgentSession> session, core::runtime::CancelToken call,
                                 BlockedHostsPtr blocked = nullptr);
    // The same context with a hook that also lets `hosts` through.
    AgentContext approving(std::vector<std::string> hosts) const;
};

// Explicit replacements of the scope questions: inside agent work <=> a context is present.
inline bool in_agent_scope(const std::optional<AgentContext>& ctx) { return ctx.has_value(); }
inline std::shared_ptr<const engine::http::HostApproval> current_host_hook(const std::optional<AgentContext>& ctx) {
    return ctx ? ctx->host_hook : nullptr;
}

}  // namespace tavrel::api::session
