#pragma once
// The host question of `approve_request_hosts` (confirm.hpp) with the context the work then runs
// in: its hook lets through what the traffic setting passes, the hosts approved by this answer and
// those approved for the session; any other host the work reaches (a redirect, a script, a token
// URL) is stopped and noted in the call's own list, for that call's error only.
#include "core/expected.hpp"
#include <memory>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/session/context.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// Title "{purpose}?", text "{client} wants to send requests to:", the hosts, button "Send". A
// refusal or no answer gives the question's tool error.
core::Task<std::expected<session::AgentContext, ToolError>> approve_hosts(std::shared_ptr<session::Core> api,
                                                                          const ToolCall& call,
                                                                          std::vector<std::string> hosts,
                                                                          std::string purpose);

}  // namespace tavrel::api::agents
