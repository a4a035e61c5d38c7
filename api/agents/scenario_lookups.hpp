#pragma once
// Scenarios and scenario folders as agents name them: loosely, with blanks or slashes around the
// text and in any ASCII case. An exact id wins over an id in another case, which wins over a name;
// a name that several scenarios bear is refused with their ids. Nothing here changes anything.
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/store/scenario_tree.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::agents {

// The text trimmed of white space, then of "/" at both ends.
std::string clean_scenario_query(std::string_view text);

// One entry of the flat scenario list (`scenarios::list`), none, or Invalid "Several scenarios
// are called '{}': {}. Give the id of the one you mean."
std::expected<std::optional<workspace::ScenarioNode>, ToolError> find_scenario_entry(
    const std::vector<workspace::ScenarioNode>& list, std::string_view text);

// The id of the existing folder that a path of folder slugs or names reaches ("" is the top
// level), none when a piece matches no folder of its level.
std::expected<std::optional<std::string>, ToolError> find_scenario_folder(const workspace::Workspace& ws,
                                                                          std::string_view path);

struct FoundScenario {
    std::string id;
    workspace::Scenario scenario;
};

// The scenario an agent names, read from its file; Invalid "Scenario '{}' not found
// (list_scenarios)" with the text as given when none matches.
std::expected<FoundScenario, ToolError> find_scenario(const workspace::Workspace& ws, std::string_view text);

}  // namespace tavrel::api::agents
