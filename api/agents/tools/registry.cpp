#include "api/agents/tools/registry.hpp"

#include <fmt/format.h>

#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/path_args.hpp"
#include "api/session/core.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::agents::tools {

const std::vector<ToolDefinition>& tool_definitions() {
    // Building them made every tool call cost as much as a "tools/list" (the names and titles were
    // looked up in a table rebuilt with all its schemas).
    static const std::vector<ToolDefinition> all = [] {
        auto out = core_tool_definitions();
        for (auto group : {scenario_tool_definitions(), server_tool_definitions(), state_tool_definitions(),
                           file_tool_definitions(), connection_tool_definitions()})
            for (auto& d : group) out.push_back(std::move(d));
        return out;
    }();
    return all;
}

std::optional<std::string_view> tool_title(std::string_view name) {
    for (const auto& d : tool_definitions())
        if (d.name == name) return d.title;
    return std::nullopt;
}

bool is_tool(std::string_view name) { return tool_title(name).has_value(); }

namespace {

// The hints of one "tools/list" entry.
struct ToolAnnotations {
    bool read_only = false;
    bool destructive = false;
    bool open_world = false;

    static constexpr std::string_view record_name = "tool annotations";
    static constexpr auto fields() {
        using A = ToolAnnotations;
        return std::tuple{rec::field("readOnlyHint", &A::read_only), rec::field("destructiveHint", &A::destructive),
                          rec::field("openWorldHint", &A::open_world)};
    }
    bool operator==(const ToolAnnotations&) const = default;
};

// One tool as "tools/list" gives it.
struct ToolListEntry {
    std::string name;
    std::string title;
    std::string description;
    Json input_schema;
    ToolAnnotations annotations;

    static constexpr std::string_view record_name = "tools/list entry";
    static constexpr auto fields() {
        using E = ToolListEntry;
        return std::tuple{rec::field("name", &E::name), rec::field("title", &E::title),
                          rec::field("description", &E::description), rec::field("inputSchema", &E::input_schema),
                          rec::field("annotations", &E::annotations)};
    }
    bool operator==(const ToolListEntry&) const = default;
};

}  // namespace

Json tools_list_result() {
    Json out = Json::array();
    for (const auto& d : tool_definitions())
        out.push_back(
            rec::to_value(ToolListEntry{std::string(d.name), std::string(d.title), std::string(d.description),
                                        d.input_schema, ToolAnnotations{d.read_only, d.destructive, d.open_world}}));
    return out;
}

namespace {

struct BuiltTool {
    std::string_view name;
    ToolBody body;
};

constexpr BuiltTool kBuilt[] = {
    {"get_workspace", get_workspace_tool},
    {"read_request", read_request_tool},
    {"list_environments", list_environments_tool},
    {"get_variables", get_variables_tool},
    {"list_load_tests", list_load_tests_tool},
    {"read_load_test", read_load_test_tool},
    {"get_run_status", get_run_status_tool},
    {"get_load_test_status", get_load_test_status_tool},
    {"read_history", read_history_tool},
    {"get_server_traffic", get_server_traffic_tool},
    {"read_console", read_console_tool},
    {"export_request", export_request_tool},
    {"open_in_app", open_in_app_tool},
    {"search_catalog", search_catalog_tool},
    {"move_item", move_item_tool},
    {"import", import_tool},
    {"write_file", write_file_tool},
    {"stop_collection_run", stop_collection_run_tool},
    {"mcp_catalog", mcp_catalog_tool},
    {"close_connection", close_connection_tool},
    {"send_request", send_request_tool},
    {"graphql_schema", graphql_schema_tool},
    {"grpc_describe", grpc_describe_tool},
    {"run_collection", run_collection_tool},
    {"save_load_test", save_load_test_tool},
    {"run_load_test", run_load_test_tool},
    {"stop_load_test", stop_load_test_tool},
    {"list_requests", list_requests_tool},
    {"save_requests", save_requests_tool},
    {"delete_items", delete_items_tool},
    {"save_folder_settings", save_folder_settings_tool},
    {"save_environment", save_environment_tool},
    {"set_active_environment", set_active_environment_tool},
    {"open_workspace", open_workspace_tool},
    {"import_from_catalog", import_from_catalog_tool},
    {"update_from_openapi", update_from_openapi_tool},
    {"create_mock", create_mock_tool},
    {"save_server", save_server_tool},
    {"list_servers", list_servers_tool},
    {"read_server", read_server_tool},
    {"start_server", start_server_tool},
    {"stop_server", stop_server_tool},
    {"open_connection", open_connection_tool},
    {"send_message", send_message_tool},
    {"read_messages", read_messages_tool},
    {"wait_for_message", wait_for_message_tool},
    {"list_scenarios", list_scenarios_tool},
    {"read_scenario", read_scenario_tool},
    {"run_scenario", run_scenario_tool},
    {"save_scenario", save_scenario_tool},
    {"move_scenario", move_scenario_tool},
};

}  // namespace

bool has_tool_body(std::string_view name) {
    for (const auto& b : kBuilt)
        if (b.name == name) return true;
    return false;
}

core::Task<ToolOutcome> dispatch_tool(std::shared_ptr<session::Core> api, std::string name, ToolCall call) {
    if (!is_tool(name)) co_return std::unexpected(ToolError::invalid(fmt::format("Unknown tool '{}'", name)));
    if (auto problem = path_argument_problem(call.arguments)) co_return std::unexpected(std::move(*problem));
    for (const auto& b : kBuilt) {
        if (b.name != name) continue;
        auto task = b.body(std::move(api), std::move(call));
        auto outcome = co_await std::move(task);
        co_return outcome;
    }
    // The bodies of the other tools come with their own subsystems; until a body is built its
    // tool answers that it cannot run, never a success.
    co_return std::unexpected(
        ToolError::failed(fmt::format("The tool '{}' is not available in this version of Tavrel.", name)));
}

}  // namespace tavrel::api::agents::tools
