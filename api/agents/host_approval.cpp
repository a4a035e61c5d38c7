#include "api/agents/host_approval.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/session.hpp"
#include "api/api.hpp"
#include "core/text/case.hpp"

namespace tavrel::api::agents {

namespace {

// The session's hook, widened by what the traffic setting lets through without a question.
class PolicyHostHook final : public engine::http::HostApproval {
public:
    PolicyHostHook(workspace::FileAccessPolicy traffic, std::shared_ptr<AgentSession> session,
                   std::vector<std::string> approved)
        : traffic_(traffic), session_hook_(std::move(session), std::move(approved)) {}
    bool allows_host(std::string_view host) const override {
        if (!host_needs_question(traffic_, host)) return true;
        return session_hook_.allows_host(host);
    }

private:
    workspace::FileAccessPolicy traffic_;
    SessionHostHook session_hook_;
};

}  // namespace

core::Task<std::expected<AgentContext, ToolError>> approve_hosts(std::shared_ptr<Api> api, const ToolCall& call,
                                                                 std::vector<std::string> hosts, std::string purpose) {
    for (auto& h : hosts) h = text::ascii_lower(h);
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    const auto traffic = agent_policy(api->settings_snapshot()).traffic;
    std::vector<std::string> asking;
    {
        const auto grants = call.session ? call.session->grants_copy() : Grants{};
        for (const auto& h : hosts)
            if (host_needs_question(traffic, h) && !grants.approved_hosts.contains(h)) asking.push_back(h);
    }
    auto ctx = AgentContext::for_call(call.session, call.cancel);
    if (!asking.empty()) {
        ApprovalRequest q;
        q.title = fmt::format("{}?", purpose);
        q.message = fmt::format("{} wants to send requests to:", call.session ? call.session->client : std::string());
        q.items = cap_items(asking);
        q.confirm_label = "Send";
        q.kind = ConfirmKind::traffic;
        auto answer = co_await ask_user_approval(api, std::move(q), call);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (call.session) {
            std::lock_guard lock(call.session->grants_mu);
            for (const auto& h : asking) {
                call.session->grants.approved_hosts.insert(h);
                call.session->grants.blocked_hosts.erase(h);
            }
        }
    }
    ctx.host_hook = std::make_shared<PolicyHostHook>(traffic, call.session, hosts);
    co_return ctx;
}

}  // namespace tavrel::api::agents
