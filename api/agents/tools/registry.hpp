#pragma once
// The 51 agent tools in their fixed order, the "tools/list" answer, and dispatch by name. The
// table is built once, on first use, from constants and kept unchanged for the process's life.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/agents/tools/definition.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents::tools {

// The 51 definitions, built once (their schemas are fixed) and shared; every lookup by name reads
// this one table.
const std::vector<ToolDefinition>& tool_definitions();
std::vector<ToolDefinition> core_tool_definitions();        // 29, numbers 1 to 29
std::vector<ToolDefinition> scenario_tool_definitions();    // 5
std::vector<ToolDefinition> server_tool_definitions();      // 7
std::vector<ToolDefinition> state_tool_definitions();       // 3
std::vector<ToolDefinition> file_tool_definitions();        // 2
std::vector<ToolDefinition> connection_tool_definitions();  // 5, numbers 47 to 51

// The title of the tool named exactly `name`, or none.
std::optional<std::string_view> tool_title(std::string_view name);
bool is_tool(std::string_view name);

// The array of "tools/list" entries (name, title, description, inputSchema, annotations).
Json tools_list_result();

// Whether the tool named exactly `name` has a body in this version.
bool has_tool_body(std::string_view name);

// Runs the body of the tool `name` (byte-exact); an unknown name gives Invalid "Unknown tool '…'".
// Bodies not built yet answer a Failed error naming the tool, never a success.
core::Task<ToolOutcome> dispatch_tool(std::shared_ptr<session::Core> api, std::string name, ToolCall call);

}  // namespace tavrel::api::agents::tools
