#pragma once
// The method layer of the MCP mock: one parsed JSON-RPC message in, the answer (or nothing) out,
// from the mocked tools, resources and prompts of the running definition. It knows nothing of
// HTTP or sessions; the transports hand it each message, log it and deliver what it returns.
// Every call reads the definition current when it starts and keeps that snapshot to its end, so
// an edit reaches the next message, never one under way.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "workspace/model/server_sections.hpp"

namespace tavrel::servers::mcp {

// A tool's `delayMs` waits at most this long.
inline constexpr std::chrono::milliseconds longest_tool_delay{3'600'000};

// The protocol versions answered, newest first; any other request gets the first.
inline constexpr std::string_view protocol_versions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// The answer to one message, or none for notifications, responses and anything that is not a
// request. `cancel` abandons a tool's wait: the call then ends without an answer.
core::Task<std::optional<Json>> answer_mcp_message(std::shared_ptr<DefinitionChannel> definition, Json message,
                                                   StopToken cancel);

// The answer of a method from a given snapshot, without the wait of a tool (what
// `answer_mcp_message` uses after it).
std::optional<Json> answer_from(const LiveDefinition& definition, const Json& message);
// The wait of a "tools/call" request before its answer is made: the tool's delay, at most an
// hour; none when the tool is unknown, disabled or lacks a required argument (it answers at once),
// and for every other message.
std::chrono::milliseconds tool_wait(const LiveDefinition& definition, const Json& message);

// The JSON-RPC answer to a body that is not JSON.
Json mcp_parse_error_response(const json::ReadError& error);
// One line for the traffic log: "tools/call weather", "resources/read file:///a", "response".
std::string describe_mcp_message(const Json& message);
// One Server-Sent Event: an optional "event:" line, one "data:" line per line of the text.
std::string sse_event_bytes(std::optional<std::string_view> event, std::string_view data);

// Resources: `{name}` parts of a template and what they matched, or none.
std::optional<std::map<std::string, std::string>> match_uri_template(std::string_view uri_template,
                                                                     std::string_view uri);
// {{args}}, {{args.key}} and {{params.key}}; everything else goes to the mock template renderer.
std::string render_mcp_template(std::string_view text, const Json& args,
                                const std::map<std::string, std::string>& params,
                                const workspace::ResolveContext& variables);

}  // namespace tavrel::servers::mcp
