#pragma once
// What a saved MCP request does on its server: call a tool, read a resource or get a prompt. The
// request's call becomes an MCP method with its parameters (`build_mcp_call`), which is sent on a
// connected session and timed (`run_mcp_call`); a JSON-RPC error answer is an outcome, not a
// failure, so tests and scripts can look at it.
#include <chrono>
#include <optional>
#include <string>

#include "api/error.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/mcp/session.hpp"
#include "workspace/render/rendered_request.hpp"

namespace tavrel::api::send {

struct McpCallMessage {
    std::string method;  // "tools/call", "resources/read" or "prompts/get"
    Json params;
};

struct McpCallOutcome {
    std::string method;
    Json params;
    std::optional<Json> result;
    std::optional<engine::mcp::McpRpcError> error;
    bool is_error = false;  // the result says "isError": true
    double elapsed_ms = 0;
};

std::expected<McpCallMessage, ApiError> build_mcp_call(const workspace::render::McpCall& call);
// A resource URI with its "{name}" expressions (operators skipped) replaced by the arguments;
// an expression whose name is not among them stays as written.
std::string expand_resource_uri(std::string_view uri, const Json& arguments);

core::Task<std::expected<McpCallOutcome, ApiError>> run_mcp_call(engine::mcp::McpSession session,
                                                                 workspace::render::McpCall call,
                                                                 std::chrono::milliseconds timeout);

// An open connection of the "mcp" methods, as a send under the same id reuses it: the server key
// of the request it was opened for (`mcp_server_key`), its session and the server's description.
struct HeldMcpConnection {
    std::string key;
    engine::mcp::McpSession session;
    engine::mcp::McpServerInfo info;
};

}  // namespace tavrel::api::send
