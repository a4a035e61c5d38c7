#pragma once
// What a connected MCP server offers, listed section by section (tools, resources, resource
// templates, prompts), following each section's cursors for at most 50 pages (what a section
// offers beyond them is left out); a section that fails gets a problem entry and the others are
// listed as usual. Also the JSON form of the server's description (the session's events: events.hpp).
#include <chrono>
#include <cstddef>

#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::mcp {

inline constexpr std::size_t catalog_pages = 50;
inline constexpr std::chrono::seconds catalog_wait{60};

// {"tools", "resources", "resourceTemplates", "prompts", "problems"}.
core::Task<Json> list_mcp_catalog(engine::mcp::McpSession session);

Json server_info_json(const engine::mcp::McpServerInfo& info);

}  // namespace tavrel::api::mcp
