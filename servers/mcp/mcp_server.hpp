#pragma once
// The MCP mock on the HTTP listener: the Streamable HTTP transport on the configured endpoint
// (POST messages, GET a session's event stream, DELETE to end it) and the older HTTP+SSE
// transport ("/sse" opens a stream, "/messages" takes the messages whose answers go down it).
// Against DNS rebinding, a page of another origin is refused unless `cors` is on, and on a
// loopback listener so is a Host other than this computer's names. Edits to the tools, resources
// and prompts of a running server reach the clients as list-changed notifications.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/task.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/message.hpp"
#include "servers/mcp/sessions.hpp"
#include "workspace/model/mock_mcp.hpp"

namespace tavrel::servers::mcp {

struct McpState {
    McpState(std::shared_ptr<DefinitionChannel> def, ServerEvents ev, StopToken server_stop, McpCaps caps);
    std::shared_ptr<DefinitionChannel> definition;
    ServerEvents events;
    StopToken stop;
    McpSessionTable sessions;
    bool loopback_listener = false;  // the definition's host is a loopback address or "localhost"
};

http::Service mcp_service(std::shared_ptr<McpState> state);
core::Task<http::ServiceResult> handle_mcp_request(http::ServerRequest request, http::RequestContext context,
                                                   std::shared_ptr<McpState> state);

// The server's background work until it stops: list-changed notifications after edits.
core::Task<void> run_mcp_background(std::shared_ptr<McpState> state);

// The answer to the user's messages: an MCP server has nothing to push.
inline constexpr std::string_view nothing_to_send =
    "An MCP server answers its clients' requests: there is nothing to send";

// "/" and the path without surrounding blanks or slashes: "mcp/" → "/mcp".
std::string endpoint_path(std::string_view path);

// Whether two lists of a definition hold the same items in the same order, every field alike: an
// edit that makes one false is announced to the clients as a change of that list.
bool mcp_tools_eq(const std::vector<workspace::McpToolMock>& a, const std::vector<workspace::McpToolMock>& b);
bool mcp_resources_eq(const std::vector<workspace::McpResourceMock>& a,
                      const std::vector<workspace::McpResourceMock>& b);
bool mcp_prompts_eq(const std::vector<workspace::McpPromptMock>& a, const std::vector<workspace::McpPromptMock>& b);

}  // namespace tavrel::servers::mcp
