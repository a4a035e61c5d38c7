#pragma once
// A saved MCP request sent as one step of a request run ("http.send", the collection runner):
// its one call (a tool call, a resource read or a prompt) over the connection the caller holds
// open to the same server, or over a session opened for this send alone and closed when it ends,
// answered as an HTTP-like response so that tests and scripts check it as they check any response.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/send/mcp_calls.hpp"
#include "api/send/road.hpp"
#include "engine/http/response.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::send {

// "{transport}\\n{target}": the transport's name (Auto, StreamableHttp, Sse, Stdio) and the
// rendered URL (for stdio, the command line) trimmed.
std::string mcp_server_key(workspace::McpTransport transport, std::string_view target);

// The response of a call the server answered: 200 "OK" with the result (also a result flagged
// isError), 500 "MCP error" with {"error": {code, message, data}}; the body pretty-printed JSON.
engine::http::HttpResponse mcp_call_response(std::string_view url, const engine::mcp::McpServerInfo& info,
                                             const McpCallOutcome& outcome);

// The call's time-out: the client options' time-out raised to 5 s; 60 s without one.
std::chrono::milliseconds mcp_send_timeout(const std::optional<std::chrono::milliseconds>& client_timeout);

// The MCP arm of the send road: render, check the program gate, connect (or reuse), call, and
// close what this send opened. Fails with "This is not an MCP request" (invalidInput) for a
// request without MCP options, "untrustedProgram" for a program the gate refuses, "network" for a
// failed connect and "mcp" for a call that got no answer.
core::Task<SentExchange> send_mcp_request(const SendRoad* road, const SendCall& call);

}  // namespace tavrel::api::send
