#pragma once
// The live connections each agent session opened: an agent finds (and closes) only its own, never
// the user's or another agent's. The tool that opens a connection for an agent remembers it here;
// closing forgets it.
#include <expected>
#include <string>

#include "api/agents/tool.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::agents {

struct AgentConnection {
    std::string id;
    workspace::RequestKind kind = workspace::RequestKind::websocket;
};

void remember_agent_connection(const AgentSession& session, std::string conn_id, workspace::RequestKind kind);
void forget_agent_connection(const AgentSession& session, const std::string& conn_id);

// The connection named by the arguments' "connectionId" (missing or not a string: the empty id),
// or Invalid "No connection '{}' of yours; open_connection opens one".
std::expected<AgentConnection, ToolError> connection_from_args(const ToolCall& call, const Json& arguments);

}  // namespace tavrel::api::agents
