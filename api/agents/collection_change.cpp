#include "api/agents/collection_change.hpp"

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/policy.hpp"
#include "api/session/core.hpp"
#include "api/session/agents.hpp"

namespace tavrel::api::agents {

core::Task<std::expected<void, ToolError>> confirm_change(std::shared_ptr<session::Core> api, const ToolCall& call,
                                                          std::string question, std::vector<std::string> items,
                                                          bool holds_code) {
    const auto changes = agent_policy(api->settings_snapshot()).changes;
    const bool granted = call.session && call.session->grants_copy().changes_allowed;
    if (!holds_code && (changes == workspace::AgentPermission::allow || granted))
        co_return std::expected<void, ToolError>{};
    ApprovalRequest q;
    q.title = std::move(question);
    q.message = fmt::format("{} wants to change your collection:", call.session ? call.session->client : "An agent");
    // Every line is shown: a change left out of the question would be made unseen.
    q.items = std::move(items);
    q.confirm_label = "Allow";
    q.session_option = !holds_code;
    q.danger = false;
    q.kind = session::ConfirmKind::change;
    auto shown = redact_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto asking = ask_user_approval(api, std::move(*shown), call);
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (*answer && !holds_code && call.session) {
        std::lock_guard lock(call.session->grants_mu);
        call.session->grants.changes_allowed = true;
    }
    co_return std::expected<void, ToolError>{};
}

}  // namespace tavrel::api::agents
