#pragma once
// The tool bodies built so far, each a task over the application object and the call; the
// registry dispatches to them by name.
#include <memory>

#include "api/agents/tool.hpp"
#include "core/task.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::api::agents::tools {

using ToolBody = core::Task<ToolOutcome> (*)(std::shared_ptr<Api>, ToolCall);

// workspace_tools.cpp
core::Task<ToolOutcome> get_workspace_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> read_request_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> list_environments_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> get_variables_tool(std::shared_ptr<Api> api, ToolCall call);

// load_test_tools.cpp
core::Task<ToolOutcome> list_load_tests_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> read_load_test_tool(std::shared_ptr<Api> api, ToolCall call);

// run_status_tools.cpp
core::Task<ToolOutcome> get_run_status_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> get_load_test_status_tool(std::shared_ptr<Api> api, ToolCall call);

// log_tools.cpp
core::Task<ToolOutcome> read_history_tool(std::shared_ptr<Api> api, ToolCall call);

// server_tools.cpp
core::Task<ToolOutcome> create_mock_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> save_server_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> list_servers_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> read_server_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> start_server_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> stop_server_tool(std::shared_ptr<Api> api, ToolCall call);

}  // namespace tavrel::api::agents::tools
