#pragma once
// The JSON-RPC texts of the agent link and of `tavrel mcp` (compact, members in the order
// "jsonrpc", "id", "result"/"error"/"method", "params"), the reading of an incoming message, and
// the answers to the methods that need no agent session.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "mcp/agent_core.hpp"

namespace tavrel::mcp {

std::string rpc_result(const Json& id, const Json& result);
std::string rpc_error(const Json& id, int code, std::string_view message);
std::string rpc_notification(std::string_view method, const Json& params);

inline constexpr int code_parse_error = -32700;
inline constexpr int code_unknown_method = -32601;
inline constexpr int code_invalid_params = -32602;
// Arrays and objects in a message nest at most this deep; one level more is "Not JSON".
inline constexpr int max_message_depth = 127;

// The three members read of an incoming message.
struct Incoming {
    std::string method;            // "" when missing or not a string
    std::optional<Json> id;        // none when missing or null
    Json params = Json::object();  // an object, empty when missing or not one
};
Incoming read_incoming(const Json& message);

// The id's compact JSON text: the key of a pending call (7 and "7" differ).
std::string request_id_text(const Json& id);

// One parsed line, or the parse error's answer (id null, -32700, "Not JSON"); none for a blank line.
struct ParsedLine {
    std::optional<Json> value;
    std::optional<std::string> error_reply;
};
ParsedLine parse_line(std::string_view line);

// The answer of "ping", "logging/setLevel", "tools/list", "prompts/list", "prompts/get",
// "resources/list", "resources/templates/list", else "Unknown method '…'". Not for "tools/call".
std::string answer_session_free(const AgentCore& core, const Incoming& message);

}  // namespace tavrel::mcp
