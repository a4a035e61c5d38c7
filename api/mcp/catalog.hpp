#pragma once
// What a connected MCP server offers, listed section by section (tools, resources, resource
// templates, prompts), following each section's cursors for at most 50 pages (what a section
// offers beyond them is left out); a section that fails gets a problem entry and the others are
// listed as usual. Also the JSON form of the server's description (the session's events: events.hpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/task.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::mcp {

inline constexpr std::size_t catalog_pages = 50;
inline constexpr std::chrono::seconds catalog_wait{60};

// {"tools", "resources", "resourceTemplates", "prompts", "problems"}.
core::Task<Json> list_mcp_catalog(engine::mcp::McpSession session);

// The answer of "mcp.connect".
struct McpConnectResult {
    engine::mcp::McpServerInfo info;
    std::vector<std::string> unresolved;

    static constexpr std::string_view record_name = "McpConnectResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("info", &McpConnectResult::info),
                          rec::field("unresolved", &McpConnectResult::unresolved)};
    }
    bool operator==(const McpConnectResult&) const = default;
};

}  // namespace tavrel::api::mcp
