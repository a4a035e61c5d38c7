#pragma once
// Asking the user before an agent changes things, contacts a new host or starts a program. A
// question waits at most 55 seconds; anything but the user's "allow" from the front end
// ("agent.answer") refuses: a headless application object, a timer, a closed channel, the
// session's disconnect and the call's cancellation.
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/session/agent_records.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

struct ApprovalRequest {
    std::string title;
    std::string message;
    std::vector<std::string> items;  // every line shown
    std::string confirm_label;
    bool session_option = false;
    bool danger = false;
    session::ConfirmKind kind = session::ConfirmKind::change;
};

// How long a question waits for the user.
inline constexpr std::int64_t approval_wait_ms = 55000;

// Puts the question to the user and waits. Gives the approval (true: allowed for the rest of the
// session) or a Denied tool error (Failed when the call itself was cancelled).
core::Task<std::expected<bool, ToolError>> ask_user_approval(std::shared_ptr<session::Core> api,
                                                             ApprovalRequest request, const ToolCall& call);

// At most 30 lines; more give the first 30 and "… and {n} more".
std::vector<std::string> cap_items(std::vector<std::string> items);

// The question with every secret the user has (every environment, the collection, the globals)
// replaced in its title, message and lines: the lines may quote what the agent wrote or what the
// user defined, secrets included. Fails closed: a question that cannot be checked is not put.
std::expected<ApprovalRequest, ToolError> redact_question(session::Core& api, ApprovalRequest question);

// The one-line title of a call for the activity log (raw; the caller redacts it).
std::string describe_tool_call(std::string_view tool, const Json& arguments);

}  // namespace tavrel::api::agents
