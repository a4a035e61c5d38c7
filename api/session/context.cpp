#include "api/session/context.hpp"

#include <algorithm>

#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"

namespace tavrel::api::session {

void SentHeaders::note(const engine::http::Headers& headers) {
    std::lock_guard lock(mu_);
    for (const auto& h : headers) note_one(h.name, h.value);
}

void SentHeaders::note(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::lock_guard lock(mu_);
    for (const auto& [name, value] : headers) note_one(name, value);
}

void SentHeaders::note_one(std::string_view name, std::string_view value) {
    if (!is_sensitive_header(name)) return;
    std::pair<std::string, std::string> h{std::string(name), std::string(value)};
    if (!seen_.insert(h).second) return;
    headers_.push_back(std::move(h));
}

SessionHostHook::SessionHostHook(std::shared_ptr<AgentSession> session, BlockedHostsPtr blocked,
                                 std::vector<std::string> extra)
    : session_(std::move(session)), blocked_(std::move(blocked)), extra_(std::move(extra)) {}

bool SessionHostHook::allows_host(std::string_view host) const {
    if (std::find(extra_.begin(), extra_.end(), host) != extra_.end()) return true;
    const std::string h(host);
    if (session_) {
        std::lock_guard lock(session_->grants_mu);
        if (session_->grants.approved_hosts.contains(h)) return true;
        session_->grants.blocked_hosts.insert(h);
    }
    if (blocked_) blocked_->note(h);
    return false;
}

AgentContext AgentContext::for_call(std::shared_ptr<AgentSession> session, core::runtime::CancelToken call,
                                    BlockedHostsPtr blocked) {
    AgentContext ctx;
    ctx.blocked = blocked ? std::move(blocked) : std::make_shared<BlockedHosts>();
    ctx.host_hook = std::make_shared<SessionHostHook>(session, ctx.blocked);
    ctx.session = std::move(session);
    ctx.call = std::move(call);
    return ctx;
}

AgentContext AgentContext::approving(std::vector<std::string> hosts) const {
    AgentContext ctx = *this;
    ctx.host_hook = std::make_shared<SessionHostHook>(session, blocked, std::move(hosts));
    return ctx;
}

}  // namespace tavrel::api::session
