#pragma once
// The secrets an agent's answers and questions are redacted with.
#include "core/expected.hpp"

#include "api/agents/tool.hpp"
#include "api/session/redaction.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// Every secret the user has, gathered now: secret variables of every environment, of the
// workspace and the globals (disabled ones too, with the values scripts set), credential fields
// of request, folder and workspace auth and their sensitive header values (saved_credentials.hpp),
// OAuth tokens, cookie values (8+ characters). Fails with `unreadable_message` when a store or a
// saved file cannot be read. With no workspace open, the stores outside it still count.
std::expected<session::RedactionList, ToolError> gather_agent_redactions(session::Core& api);

}  // namespace tavrel::api::agents
