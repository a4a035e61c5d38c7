#pragma once
// The "mcp" command domain: "mcp.connect" opens a session with the MCP server a saved request
// names (over HTTP, or by starting a program the user trusted for this workspace) and forwards
// its events as "mcp" events; "mcp.catalog" lists what the server offers; "mcp.close" ends it;
// "mcp.program" shows the program a request would start and whether it is trusted; "mcp.trust"
// trusts it. Closing, or a new connect under the same id, ends the session: waiting requests
// fail and the transport runs its own ending (the program is stopped, the HTTP session deleted).
#include <memory>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/send/mcp_calls.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::mcp {

core::Task<ApiResult> dispatch_mcp(std::shared_ptr<Api> api, std::string method, Json params);

// The connection open under `conn_id`; none while it is still connecting, or when none is.
std::optional<send::HeldMcpConnection> registered_mcp_connection(const Api* api, const std::string& conn_id);

// Ends every MCP connection of `api` (its attempts and sessions), as the application's exit does.
void close_all_mcp_connections(const Api* api);

}  // namespace tavrel::api::mcp
