#pragma once
// The tool bodies built so far, each a task over the application object and the call; the
// registry dispatches to them by name.
#include <memory>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents::tools {

using ToolBody = core::Task<ToolOutcome> (*)(std::shared_ptr<session::Core>, ToolCall);

// workspace_tools.cpp
core::Task<ToolOutcome> get_workspace_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> read_request_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> list_environments_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> get_variables_tool(std::shared_ptr<session::Core> api, ToolCall call);

// load_test_tools.cpp
core::Task<ToolOutcome> list_load_tests_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> read_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call);

// run_status_tools.cpp
core::Task<ToolOutcome> get_run_status_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> get_load_test_status_tool(std::shared_ptr<session::Core> api, ToolCall call);

// log_tools.cpp
core::Task<ToolOutcome> read_history_tool(std::shared_ptr<session::Core> api, ToolCall call);

// console_traffic_tools.cpp
core::Task<ToolOutcome> get_server_traffic_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> read_console_tool(std::shared_ptr<session::Core> api, ToolCall call);

// export_tools.cpp, open_in_app_tool.cpp, catalog_search_tool.cpp
core::Task<ToolOutcome> export_request_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> open_in_app_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> search_catalog_tool(std::shared_ptr<session::Core> api, ToolCall call);

// collection_change_tools.cpp, write_file_tool.cpp
core::Task<ToolOutcome> move_item_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> import_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> write_file_tool(std::shared_ptr<session::Core> api, ToolCall call);

// mcp_catalog_tool.cpp
core::Task<ToolOutcome> mcp_catalog_tool(std::shared_ptr<session::Core> api, ToolCall call);

// close_connection_tool.cpp
core::Task<ToolOutcome> close_connection_tool(std::shared_ptr<session::Core> api, ToolCall call);

// stop_run_tool.cpp
core::Task<ToolOutcome> stop_collection_run_tool(std::shared_ptr<session::Core> api, ToolCall call);
// send_tools.cpp
core::Task<ToolOutcome> send_request_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> graphql_schema_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> grpc_describe_tool(std::shared_ptr<session::Core> api, ToolCall call);

// run_tools.cpp
core::Task<ToolOutcome> run_collection_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> save_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> run_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> stop_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call);
// collection_tools.cpp
core::Task<ToolOutcome> list_requests_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> save_requests_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> delete_items_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> save_folder_settings_tool(std::shared_ptr<session::Core> api, ToolCall call);

// environment_tools.cpp
core::Task<ToolOutcome> save_environment_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> set_active_environment_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> open_workspace_tool(std::shared_ptr<session::Core> api, ToolCall call);

// import_tools.cpp
core::Task<ToolOutcome> import_from_catalog_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> update_from_openapi_tool(std::shared_ptr<session::Core> api, ToolCall call);
// server_tools.cpp
core::Task<ToolOutcome> create_mock_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> save_server_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> list_servers_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> read_server_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> start_server_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> stop_server_tool(std::shared_ptr<session::Core> api, ToolCall call);
// connection_tools.cpp
core::Task<ToolOutcome> open_connection_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> send_message_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> read_messages_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> wait_for_message_tool(std::shared_ptr<session::Core> api, ToolCall call);

// scenario_tools.cpp
core::Task<ToolOutcome> list_scenarios_tool(std::shared_ptr<session::Core> api, ToolCall call);
core::Task<ToolOutcome> read_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call);

// scenario_run_tool.cpp
core::Task<ToolOutcome> run_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call);

// scenario_move_tool.cpp
core::Task<ToolOutcome> move_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call);

// scenario_save_tool.cpp
core::Task<ToolOutcome> save_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call);
// The keys of a scenario an agent wrote that the record does not have, by path
// ("scenario.always[1].url"), in the order written.
std::vector<std::string> unknown_scenario_fields(const Json& scenario);

}  // namespace tavrel::api::agents::tools
