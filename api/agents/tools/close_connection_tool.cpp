// close_connection: one of the calling agent's own live connections closed; a WebSocket with a
// close code and reason it may send, the others simply ended. The agent keeps the closed
// connection's record.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/connection_lookups.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/session/core.hpp"
#include "api/live/registry.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::size_t kMaxReasonBytes = 123;

using CloseArgs = args::CloseConnection;

// What close_connection answers: the close is under way (the peer's answer comes later).
struct Closing {
    bool closing = true;

    static constexpr std::string_view record_name = "close_connection result";
    static constexpr auto fields() { return std::tuple{rec::field("closing", &Closing::closing)}; }
    bool operator==(const Closing&) const = default;
};

}  // namespace

core::Task<ToolOutcome> close_connection_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto conn = connection_from_args(*api, call);
    if (!conn) co_return std::unexpected(std::move(conn.error()));
    auto args = read_tool_args<CloseArgs>(std::move(call.arguments), "close_connection");
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (conn->kind == workspace::RequestKind::websocket) {
        if (args->code && *args->code != 1000 && (*args->code < 3000 || *args->code > 4999))
            co_return std::unexpected(ToolError::invalid("Close with 1000, or a code from 3000 to 4999"));
        if (args->reason && args->reason->size() > kMaxReasonBytes)
            co_return std::unexpected(ToolError::invalid("The close reason can be at most 123 bytes"));
        live::close_ws_connection(*api, conn->id, args->code.value_or(1000), args->reason);
    } else {
        live::close_live_connection(*api, conn->id);
    }
    // The record stays: its log and close reason remain readable until open_connection prunes it
    // or the agent goes.
    co_return ToolOutput{"Closed", rec::to_value(Closing{}), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
