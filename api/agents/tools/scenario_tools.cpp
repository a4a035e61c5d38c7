// The scenario tools that read: list_scenarios and read_scenario. They change nothing and ask
// nothing; the call runner redacts what they give.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/scenario/kept_values.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/scenario_results.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents::tools {

using api::scenario::scenario_variables;

namespace {

using NameArgs = args::ScenarioName;

struct ListedScenario {
    std::string id;
    std::string name;
    std::uint32_t steps = 0;
    std::uint32_t seq = 0;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "listed scenario";
    static constexpr auto fields() {
        using R = ListedScenario;
        return std::tuple{rec::field("id", &R::id), rec::field("name", &R::name), rec::field("steps", &R::steps),
                          rec::field("seq", &R::seq), rec::field("error", &R::error, rec::Omit::when_default)};
    }
    bool operator==(const ListedScenario&) const = default;
};

// What list_scenarios answers.
struct ListScenariosResult {
    std::vector<ListedScenario> scenarios;
    std::vector<std::string> folders;

    static constexpr std::string_view record_name = "list_scenarios result";
    static constexpr auto fields() {
        return std::tuple{rec::field("scenarios", &ListScenariosResult::scenarios),
                          rec::field("folders", &ListScenariosResult::folders)};
    }
    bool operator==(const ListScenariosResult&) const = default;
};

// What read_scenario answers.
struct ReadScenarioResult {
    std::string id;
    Json scenario;
    std::vector<results::ScenarioValue> values;

    static constexpr std::string_view record_name = "read_scenario result";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &ReadScenarioResult::id),
                          rec::field("scenario", &ReadScenarioResult::scenario),
                          rec::field("values", &ReadScenarioResult::values)};
    }
    bool operator==(const ReadScenarioResult&) const = default;
};

}  // namespace

core::Task<ToolOutcome> list_scenarios_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "list_scenarios"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto list = workspace::scenarios::list(*ws);
    if (!list) co_return tool_error_from_workspace_error(list.error());
    auto tree = workspace::scenarios::tree(*ws);
    if (!tree) co_return tool_error_from_workspace_error(tree.error());
    std::vector<std::string> folder_ids;
    workspace::scenarios::collect_ids(*tree, folder_ids);

    ListScenariosResult out;
    for (const auto& e : *list) out.scenarios.push_back({e.id, e.name, e.steps, e.seq, e.error});
    out.folders = std::move(folder_ids);
    co_return ToolOutput{plural(list->size(), "scenario"), rec::to_value(out), std::nullopt};
}

core::Task<ToolOutcome> read_scenario_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<NameArgs>(std::move(call.arguments), "read_scenario");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_scenario(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const ReadScenarioResult out{found->id, rec::to_value(found->scenario),
                                 scenario_value_rows(scenario_variables(*api, found->id))};
    co_return ToolOutput{args->name, rec::to_value(out), session::OpenTarget{session::TargetScenario{found->id}}};
}

}  // namespace tavrel::api::agents::tools
