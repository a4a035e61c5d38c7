// The scenario tools that read: list_scenarios and read_scenario. They change nothing and ask
// nothing; the call runner redacts what they give.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/scenario/kept_values.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/api.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents::tools {

using api::scenario::scenario_variables;
using api::scenario::ScenarioValue;

namespace {

using NameArgs = args::ScenarioName;

Json values_json(const std::vector<ScenarioValue>& rows) {
    Json out = Json::array();
    for (const auto& v : rows) {
        Json e = Json::object();
        e["key"] = v.name;
        e["value"] = v.value;
        e["kind"] = v.kind;
        e["secret"] = v.secret;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

core::Task<ToolOutcome> list_scenarios_tool(std::shared_ptr<Api> api, ToolCall call) {
    (void)call;
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto list = workspace::scenarios::list(*ws);
    if (!list) co_return tool_error_from_workspace_error(list.error());
    auto tree = workspace::scenarios::tree(*ws);
    if (!tree) co_return tool_error_from_workspace_error(tree.error());
    std::vector<std::string> folder_ids;
    workspace::collect_folder_ids(*tree, folder_ids);

    Json scenarios = Json::array();
    for (const auto& e : *list) {
        Json item = Json::object();
        item["id"] = e.id;
        item["name"] = e.name;
        item["steps"] = e.steps;
        item["seq"] = e.seq;
        if (e.error) item["error"] = *e.error;
        scenarios.push_back(std::move(item));
    }
    Json folders = Json::array();
    for (auto& id : folder_ids) folders.push_back(std::move(id));
    Json out = Json::object();
    out["scenarios"] = std::move(scenarios);
    out["folders"] = std::move(folders);
    co_return ToolOutput{plural(list->size(), "scenario"), std::move(out), std::nullopt};
}

core::Task<ToolOutcome> read_scenario_tool(std::shared_ptr<Api> api, ToolCall call) {
    auto args = read_tool_args<NameArgs>(std::move(call.arguments), "read_scenario");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_scenario(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    Json out = Json::object();
    out["id"] = found->id;
    out["scenario"] = rec::to_value(found->scenario);
    out["values"] = values_json(scenario_variables(*api, found->id));
    co_return ToolOutput{args->name, std::move(out), session::OpenTarget{session::TargetScenario{found->id}}};
}

}  // namespace tavrel::api::agents::tools
