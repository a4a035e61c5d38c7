#include "api/agents/confirm.hpp"

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/collection_change.hpp"
#include "api/agents/policy.hpp"
#include "api/session/core.hpp"
#include "api/session/agents.hpp"
#include "load/run/plan.hpp"

namespace tavrel::api::agents {

namespace {

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The hook of one call: the traffic rule, this call's answer, then the session's memory; a host
// refused is noted in the session's blocked hosts, for the next question, and in the call's list.
class SessionApproval final : public engine::http::HostApproval {
public:
    SessionApproval(std::shared_ptr<session::AgentSession> session, workspace::FileAccessPolicy traffic,
                    std::set<std::string> own, session::BlockedHostsPtr blocked)
        : session_(std::move(session)), traffic_(traffic), own_(std::move(own)), blocked_(std::move(blocked)) {}

    bool allows_host(std::string_view host) const override {
        if (!host_needs_question(traffic_, host)) return true;
        const std::string h(host);
        if (own_.contains(h)) return true;
        if (session_) {
            std::lock_guard lock(session_->grants_mu);
            if (session_->grants.approved_hosts.contains(h)) return true;
            session_->grants.blocked_hosts.insert(h);
        }
        if (blocked_) blocked_->note(h);
        return false;
    }

private:
    std::shared_ptr<session::AgentSession> session_;
    workspace::FileAccessPolicy traffic_;
    std::set<std::string> own_;
    session::BlockedHostsPtr blocked_;
};

// Exactly the listed hosts; every other host is noted in the call's list when there is one (not
// in the session's: a fixed list is the whole answer of its own question).
class HostSet final : public engine::http::HostApproval {
public:
    HostSet(std::set<std::string> hosts, session::BlockedHostsPtr blocked)
        : hosts_(std::move(hosts)), blocked_(std::move(blocked)) {}
    bool allows_host(std::string_view host) const override {
        const std::string h(host);
        if (hosts_.contains(h)) return true;
        if (blocked_) blocked_->note(h);
        return false;
    }
    const std::set<std::string>& hosts() const { return hosts_; }

private:
    std::set<std::string> hosts_;
    session::BlockedHostsPtr blocked_;
};

}  // namespace

core::Task<std::expected<void, ToolError>> confirm_collection_change(std::shared_ptr<session::Core> api,
                                                                     const ToolCall& call, std::string question,
                                                                     std::vector<std::string> items) {
    auto asking = confirm_change(std::move(api), call, std::move(question), std::move(items));
    co_return co_await std::move(asking);
}

core::Task<std::expected<HostHook, ToolError>> approve_request_hosts(std::shared_ptr<session::Core> api,
                                                                     const ToolCall& call, std::string action,
                                                                     std::vector<std::string> hosts) {
    const auto traffic = agent_policy(api->settings_snapshot()).traffic;
    if (traffic == workspace::FileAccessPolicy::allow)
        co_return HostHook(
            std::make_shared<SessionApproval>(call.session, traffic, std::set<std::string>{}, call.blocked));
    // The hosts the session's requests were stopped at since its last question (a script's, a
    // redirect's) are asked about with this call's own, each once, in sorted order.
    std::set<std::string> wanted;
    for (auto& h : hosts) wanted.insert(lower_ascii(std::move(h)));
    std::set<std::string> approved;
    if (call.session) {
        std::lock_guard lock(call.session->grants_mu);
        wanted.merge(call.session->grants.blocked_hosts);
        call.session->grants.blocked_hosts.clear();
        approved = call.session->grants.approved_hosts;
    }
    std::vector<std::string> ask;
    bool danger = false;
    for (const auto& h : wanted) {
        if (approved.contains(h) || !host_needs_question(traffic, h)) continue;
        ask.push_back(h);
        // Shown as risky unless it is this computer's or the local network's, as the traffic rule
        // counts them.
        if (::tavrel::load::run::is_local_host_name(h)) continue;
        danger = true;
    }
    if (ask.empty())
        co_return HostHook(
            std::make_shared<SessionApproval>(call.session, traffic, std::set<std::string>{}, call.blocked));

    ApprovalRequest request;
    request.title = std::move(action) + "?";
    request.message = fmt::format("{} wants to send requests to:", call.session ? call.session->client : "An agent");
    request.items = ask;  // every host shown: a line left out would be granted unseen
    request.confirm_label = "Send";
    request.session_option = true;
    request.danger = danger;
    request.kind = session::ConfirmKind::traffic;
    // The action may quote a URL as written, which can hold a secret: the question is redacted
    // like everything an agent's work shows, and is not put when that cannot be done.
    auto shown = redact_question(*api, std::move(request));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto answer = co_await ask_user_approval(api, std::move(*shown), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (*answer && call.session) {
        std::lock_guard lock(call.session->grants_mu);
        for (const auto& h : ask) call.session->grants.approved_hosts.insert(h);
    }
    co_return HostHook(std::make_shared<SessionApproval>(call.session, traffic,
                                                         std::set<std::string>(ask.begin(), ask.end()), call.blocked));
}

HostHook host_set_approval(std::set<std::string> hosts, session::BlockedHostsPtr blocked) {
    return std::make_shared<HostSet>(std::move(hosts), std::move(blocked));
}

const std::set<std::string>* listed_hosts(const engine::http::HostApproval& hook) {
    const auto* set = dynamic_cast<const HostSet*>(&hook);
    return set ? &set->hosts() : nullptr;
}

}  // namespace tavrel::api::agents
