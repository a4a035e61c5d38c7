#pragma once
// The answer of "mcp.connect" with the JSON form of the server's description (the session's
// events: events.hpp). The listing of what a connected server offers is the send road's
// (api/send/mcp_catalog.hpp), named here for the domain.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/send/mcp_catalog.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/task.hpp"
#include "engine/mcp/session.hpp"

namespace tavrel::api::mcp {

using send::catalog_pages;
using send::catalog_wait;
using send::list_mcp_catalog;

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
