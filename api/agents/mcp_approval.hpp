#pragma once
// The question before an agent's MCP request goes out: a server reached over HTTP passes the host
// approval (confirm.hpp); a server that runs as a program on the user's computer is shown whole
// (command, folder, environment, secrets redacted) and may start only once the user allows that
// exact program. The program's identity is kept, so a program that resolves differently when the
// work connects (a variable changed meanwhile) is refused then.
#include "core/expected.hpp"
#include <optional>
#include <string>

#include "api/agents/confirm.hpp"
#include "api/agents/tool.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::agents {

struct McpApproval {
    HostHook hook;                           // never null; lets no host through for a program
    std::optional<std::string> fingerprint;  // the approved program (none over HTTP)
};

// The question before a program starts for an agent, put and answered: "Command: {command}",
// "In: {folder}" (empty for the workspace folder), then "Environment: {name}={value}" for every entry of
// its environment in order. Every line is shown, whatever their number: an entry past a cap
// (LD_PRELOAD=, PATH=) would start unseen. Shown redacted (`redact_question`), marked dangerous,
// never granted for later. Success once the user allowed it, else the approval's tool error.
core::Task<std::expected<void, ToolError>> ask_program_start(std::shared_ptr<session::Core> api, const ToolCall& call,
                                                             std::string title, std::string command,
                                                             workspace::render::McpCall program);

// The one approval of an agent's MCP request (send_request and mcp_catalog): its hosts when it
// talks HTTP, the program (`ask_program_start`) when it starts one, with that program's fingerprint.
core::Task<std::expected<McpApproval, ToolError>> approve_mcp_request(std::shared_ptr<session::Core> api,
                                                                      const ToolCall& call, workspace::Workspace ws,
                                                                      std::optional<std::string> path,
                                                                      workspace::Request request, std::string label);

}  // namespace tavrel::api::agents
