#include "api/agents/context.hpp"

#include <algorithm>

#include "api/agents/session.hpp"

namespace tavrel::api::agents {

SessionHostHook::SessionHostHook(std::shared_ptr<AgentSession> session, std::vector<std::string> extra)
    : session_(std::move(session)), extra_(std::move(extra)) {}

bool SessionHostHook::allows_host(std::string_view host) const {
    if (std::find(extra_.begin(), extra_.end(), host) != extra_.end()) return true;
    if (!session_) return false;
    std::lock_guard lock(session_->grants_mu);
    const std::string h(host);
    if (session_->grants.approved_hosts.contains(h)) return true;
    session_->grants.blocked_hosts.insert(h);
    return false;
}

AgentContext AgentContext::for_call(std::shared_ptr<AgentSession> session, core::runtime::CancelToken call) {
    AgentContext ctx;
    ctx.host_hook = std::make_shared<SessionHostHook>(session);
    ctx.session = std::move(session);
    ctx.call = std::move(call);
    return ctx;
}

AgentContext AgentContext::approving(std::vector<std::string> hosts) const {
    AgentContext ctx = *this;
    ctx.host_hook = std::make_shared<SessionHostHook>(session, std::move(hosts));
    return ctx;
}

}  // namespace tavrel::api::agents
