#pragma once
// The question before an agent's MCP request goes out: a server reached over HTTP passes the host
// approval (confirm.hpp); a server that runs as a program on the user's computer is shown whole
// (command, folder, environment, secrets redacted) and may start only once the user allows that
// exact program. The program's identity is kept, so a program that resolves differently when the
// work connects (a variable changed meanwhile) is refused then.
#include <expected>
#include <optional>
#include <string>

#include "api/agents/confirm.hpp"
#include "api/agents/tool.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::agents {

struct McpApproval {
    HostHook hook;                           // never null; lets no host through for a program
    std::optional<std::string> fingerprint;  // the approved program (none over HTTP)
};

core::Task<std::expected<McpApproval, ToolError>> approve_mcp_request(std::shared_ptr<Api> api, const ToolCall& call,
                                                                      workspace::Workspace ws,
                                                                      std::optional<std::string> path,
                                                                      workspace::Request request, std::string label);

}  // namespace tavrel::api::agents
