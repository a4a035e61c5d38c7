#pragma once
// Parameters of the MCP methods ("mcp.connect", "mcp.catalog", "mcp.close", "mcp.program",
// "mcp.trust"); "mcp.catalog" and "mcp.close" take the connection's id alone (`ConnParam`,
// api/params/live.hpp). Read with `read_params<T>`.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::params {

// "mcp.connect": the connection opened under `conn_id`.
struct McpConnectParams {
    std::string conn_id;
    workspace::Request request;
    std::optional<std::string> path;
    static constexpr std::string_view record_name = "McpConnectParams";
    static constexpr auto fields() {
        using P = McpConnectParams;
        return std::tuple{rec::required("connId", &P::conn_id), rec::required("request", &P::request),
                          rec::field("path", &P::path)};
    }
};

// "mcp.program" and "mcp.trust": the request whose server program is run or trusted.
struct McpRequestParam {
    workspace::Request request;
    std::optional<std::string> path;
    static constexpr std::string_view record_name = "RequestParam";
    static constexpr std::size_t positional_min_elements = 2;  // "path" stands, null or not
    static constexpr auto fields() {
        using P = McpRequestParam;
        return std::tuple{rec::required("request", &P::request), rec::field("path", &P::path)};
    }
};

}  // namespace tavrel::api::params
