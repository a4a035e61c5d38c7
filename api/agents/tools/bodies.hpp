#pragma once
// The tool bodies built so far, each a task over the application object and the call; the
// registry dispatches to them by name.
#include <memory>
#include <string>
#include <vector>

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

// connection_tools.cpp
core::Task<ToolOutcome> open_connection_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> send_message_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> read_messages_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> wait_for_message_tool(std::shared_ptr<Api> api, ToolCall call);

// scenario_tools.cpp
core::Task<ToolOutcome> list_scenarios_tool(std::shared_ptr<Api> api, ToolCall call);
core::Task<ToolOutcome> read_scenario_tool(std::shared_ptr<Api> api, ToolCall call);

// scenario_run_tool.cpp
core::Task<ToolOutcome> run_scenario_tool(std::shared_ptr<Api> api, ToolCall call);

// scenario_move_tool.cpp
core::Task<ToolOutcome> move_scenario_tool(std::shared_ptr<Api> api, ToolCall call);

// scenario_save_tool.cpp
core::Task<ToolOutcome> save_scenario_tool(std::shared_ptr<Api> api, ToolCall call);
// The keys of a scenario an agent wrote that the record does not have, by path
// ("scenario.always[1].url"), in the order written.
std::vector<std::string> unknown_scenario_fields(const Json& scenario);

}  // namespace tavrel::api::agents::tools
