#pragma once
// The send road of a request asked for in the app ("http.send", a live connection's scripts, the
// GraphQL schema fetch): the open workspace with the scope's secret values, the current settings,
// the application's TLS cache, blocking pool and token store, the request console and the gate of
// MCP server programs.
#include <string_view>

#include "api/send/road.hpp"
#include "api/session/core.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::send {

// The road of a send asked for in the app: `ws` with the scope's secret values (`scope.meta` is
// moved out), the current settings, the application's TLS cache, blocking pool and token store,
// the scope's redactions, and the request console with `label`. Cookies are the caller's choice.
SendRoad app_send_road(session::Core& api, workspace::Workspace ws, workspace::SendScope& scope,
                       std::string_view label);

// Hands the road to work done for an AI agent: every host goes to the agent's hook before it is
// contacted, files are read only inside the workspace, and what it sends is listed as the agent's.
void give_to_agent(SendRoad& road, std::shared_ptr<const session::AgentContext> agent);

}  // namespace tavrel::api::send
