// The log tools that read what the app keeps in memory: a running server's traffic and the
// request console. Each answers from a copy (log_readers.hpp); nothing waits for new entries.
#include "api/agents/log_readers.hpp"
#include "api/agents/tools/bodies.hpp"

namespace tavrel::api::agents::tools {

core::Task<ToolOutcome> get_server_traffic_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    co_return read_server_traffic(*api, std::move(call.arguments));
}

core::Task<ToolOutcome> read_console_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    co_return console_for_agent(*api, std::move(call.arguments));
}

}  // namespace tavrel::api::agents::tools
