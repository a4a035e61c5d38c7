#pragma once
// What a connected MCP server offers, listed section by section (tools, resources, resource
// templates, prompts), following each section's cursors for at most 50 pages (what a section
// offers beyond them is left out); a section that fails gets a problem entry and the others are
// listed as usual. "mcp.catalog" answers with it over an open connection, and the agents' MCP
// catalogue over the session their tool opens.
#include <chrono>
#include <cstddef>

#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::send {

inline constexpr std::size_t catalog_pages = 50;
inline constexpr std::chrono::seconds catalog_wait{60};

// {"tools", "resources", "resourceTemplates", "prompts", "problems"}.
core::Task<Json> list_mcp_catalog(engine::mcp::McpSession session);

}  // namespace tavrel::api::send
