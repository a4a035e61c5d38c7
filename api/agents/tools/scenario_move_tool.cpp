// move_scenario: a scenario or a folder of scenarios renamed and/or moved after the user agreed,
// through the front end's own "scenario.save", "scenario.renameFolder" and "scenario.move", so
// the steps that run a moved scenario follow it. The rename runs first; each method answers with
// the item's id after its change.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/collection_change.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/scenario_results.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/scenario.hpp"
#include "api/session/context.hpp"
#include "core/json/describe.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

using MoveArgs = args::MoveScenario;

// "Shop/Checkout → top level (as “Store”)".
std::string approval_line(const std::string& id, const std::optional<std::string>& to_folder,
                          const std::optional<std::string>& new_name) {
    std::string line = id;
    if (to_folder) {
        const auto to = text::trim(*to_folder);
        line += fmt::format(" \u2192 {}", to.empty() ? std::string_view("top level") : to);
    }
    if (new_name) line += fmt::format(" (as \u201c{}\u201d)", text::trim(*new_name));
    return line;
}

core::Task<std::expected<std::string, ToolError>> call_for_id(std::shared_ptr<session::Core> api, std::string method,
                                                              Json params, session::AgentContext ctx) {
    auto result = co_await rpc(std::move(api), std::move(method), std::move(params), std::move(ctx));
    if (!result) co_return std::unexpected(ToolError::from_api_error(std::move(result.error())));
    co_return id_from_rpc_result(*result);
}

// What move_scenario answers: the scenario's or folder's id after the move.
struct MovedScenario {
    std::string id;

    static constexpr std::string_view record_name = "move_scenario result";
    static constexpr auto fields() { return std::tuple{rec::field("id", &MovedScenario::id)}; }
    bool operator==(const MovedScenario&) const = default;
};

}  // namespace

core::Task<ToolOutcome> move_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<MoveArgs>(call.arguments, "move_scenario");
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (!args->to_folder && !args->new_name)
        co_return std::unexpected(ToolError::invalid("Give toFolder and/or newName"));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    if (args->scenario.has_value() == args->folder.has_value())
        co_return std::unexpected(ToolError::invalid("Give either scenario or folder"));

    const bool is_folder = args->folder.has_value();
    std::string id;
    if (!is_folder) {
        auto list = workspace::scenarios::list(*ws);
        if (!list) co_return tool_error_from_workspace_error(list.error());
        auto entry = find_scenario_entry(*list, *args->scenario);
        if (!entry) co_return std::unexpected(std::move(entry.error()));
        if (!*entry)
            co_return std::unexpected(
                ToolError::invalid(fmt::format("Scenario '{}' not found (list_scenarios)", *args->scenario)));
        id = (*entry)->id;
    } else {
        auto found = find_scenario_folder(*ws, *args->folder);
        if (!found) co_return std::unexpected(std::move(found.error()));
        if (!*found || (*found)->empty())
            co_return std::unexpected(
                ToolError::invalid(fmt::format("Folder '{}' not found (list_scenarios `folders`)", *args->folder)));
        id = **found;
    }

    const auto new_name = args->new_name ? std::string(text::trim(*args->new_name)) : std::string();
    std::vector<std::string> lines;
    lines.push_back(approval_line(id, args->to_folder, args->new_name));
    auto agreed = co_await confirm_change(api, call, std::string("Move or rename?"), std::move(lines));
    if (!agreed) co_return std::unexpected(std::move(agreed.error()));

    const auto ctx = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    if (args->new_name) {
        Json renaming;
        std::string method;
        if (is_folder) {
            method = "scenario.renameFolder";
            renaming = rec::to_value(params::ScenarioRenameFolderParams{id, *args->new_name});
        } else {
            auto scenario = workspace::scenarios::read(*ws, id);
            if (!scenario) co_return tool_error_from_workspace_error(scenario.error());
            scenario->name = new_name;
            if (auto refused = unwritable_scenario(*scenario))
                co_return std::unexpected(ToolError::failed(std::move(*refused)));
            method = "scenario.save";
            renaming = rec::to_value(params::ScenarioSaveParams{id, std::move(*scenario)});
        }
        auto renamed = co_await call_for_id(api, std::move(method), std::move(renaming), ctx);
        if (!renamed) co_return std::unexpected(std::move(renamed.error()));
        id = std::move(*renamed);
    }
    if (args->to_folder) {
        auto parent = workspace::scenarios::ensure_folder_path(*ws, *args->to_folder);
        if (!parent) co_return tool_error_from_workspace_error(parent.error());
        const params::ScenarioMoveParams params{id, is_folder, *parent, std::nullopt};
        auto moved = co_await call_for_id(api, std::string("scenario.move"), rec::to_value(params), ctx);
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        id = std::move(*moved);
    }
    ToolOutput result{id, rec::to_value(MovedScenario{id}), std::nullopt};
    if (!is_folder) result.target = session::OpenTarget{session::TargetScenario{id}};
    co_return result;
}

}  // namespace tavrel::api::agents::tools
