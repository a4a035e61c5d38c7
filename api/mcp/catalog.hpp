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

// The server's description as "mcp.connect" answers it; "title", "instructions", "sessionId" and
// "pid" are null when the server or the transport gives none.
struct McpServerInfoView {
    std::string transport;
    std::string protocol_version;
    std::string name;
    std::optional<std::string> title;
    std::string version;
    std::optional<std::string> instructions;
    Json capabilities;
    std::optional<std::string> session_id;
    std::optional<std::uint32_t> pid;
    double connect_ms = 0;

    static constexpr std::string_view record_name = "McpServerInfo";
    static constexpr auto fields() {
        using I = McpServerInfoView;
        return std::tuple{rec::field("transport", &I::transport),
                          rec::field("protocolVersion", &I::protocol_version),
                          rec::field("name", &I::name),
                          rec::field("title", &I::title),
                          rec::field("version", &I::version),
                          rec::field("instructions", &I::instructions),
                          rec::field("capabilities", &I::capabilities),
                          rec::field("sessionId", &I::session_id),
                          rec::field("pid", &I::pid),
                          rec::field("connectMs", &I::connect_ms)};
    }
    bool operator==(const McpServerInfoView&) const = default;
};

// The answer of "mcp.connect".
struct McpConnectResult {
    McpServerInfoView info;
    std::vector<std::string> unresolved;

    static constexpr std::string_view record_name = "McpConnectResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("info", &McpConnectResult::info),
                          rec::field("unresolved", &McpConnectResult::unresolved)};
    }
    bool operator==(const McpConnectResult&) const = default;
};

McpServerInfoView server_info_view(const engine::mcp::McpServerInfo& info);

}  // namespace tavrel::api::mcp
