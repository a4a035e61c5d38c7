#pragma once
// Asking the user once before an agent's call contacts hosts it has not approved. The hosts are
// lower-cased, sorted and listed once; those the "traffic" setting lets through ("allow": all,
// "askOutside": this computer's) and those the session approved need no question. Approved hosts
// are remembered in the session. The context given back carries a hook that lets through the
// call's approved hosts, the session's, and whatever the setting lets through without asking;
// any other host the work reaches (a redirect, a script, a token URL) is stopped and noted.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "api/agents/context.hpp"
#include "api/agents/tool.hpp"
#include "core/task.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::api::agents {

// Title "{purpose}?", text "{client} wants to send requests to:", the hosts (30 lines at most),
// button "Send". A refusal or no answer gives the question's tool error.
core::Task<std::expected<AgentContext, ToolError>> approve_hosts(std::shared_ptr<Api> api, const ToolCall& call,
                                                                 std::vector<std::string> hosts, std::string purpose);

}  // namespace tavrel::api::agents
