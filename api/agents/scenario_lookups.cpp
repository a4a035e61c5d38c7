#include "api/agents/scenario_lookups.hpp"

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents {

namespace {

std::string_view slug(std::string_view id) {
    const auto at = id.rfind('/');
    return at == std::string_view::npos ? id : id.substr(at + 1);
}

}  // namespace

std::string clean_scenario_query(std::string_view text) { return std::string(text::trim_slashes(text::trim(text))); }

std::expected<std::optional<workspace::ScenarioNode>, ToolError> find_scenario_entry(
    const std::vector<workspace::ScenarioNode>& list, std::string_view text) {
    const auto q = clean_scenario_query(text);
    for (const auto& e : list)
        if (e.id == q) return e;
    for (const auto& e : list)
        if (text::iequals(e.id, q)) return e;
    std::vector<const workspace::ScenarioNode*> named;
    for (const auto& e : list)
        if (text::iequals(e.name, q)) named.push_back(&e);
    if (named.empty()) return std::nullopt;
    if (named.size() == 1) return *named.front();
    std::string ids;
    for (const auto* e : named) {
        if (!ids.empty()) ids += ", ";
        ids += e->id;
    }
    return std::unexpected(ToolError::invalid(
        fmt::format("Several scenarios are called '{}': {}. Give the id of the one you mean.", q, ids)));
}

std::expected<std::optional<std::string>, ToolError> find_scenario_folder(const workspace::Workspace& ws,
                                                                          std::string_view path) {
    auto dir = workspace::check_scenario_path(ws, "");
    if (!dir) return tool_error_from_workspace_error(dir.error());
    const auto tree = workspace::scenarios::walk(ws, *dir, workspace::scenario_tree_depth);
    const std::vector<workspace::ScenarioNode>* level = &tree;
    std::string result;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = text::trim(path.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        const workspace::ScenarioNode* hit = nullptr;
        for (const auto& e : *level) {
            if (!e.folder) continue;
            if (text::iequals(slug(e.id), piece) || text::iequals(e.name, piece)) {
                hit = &e;
                break;
            }
        }
        if (!hit) return std::nullopt;
        result = hit->id;
        level = &hit->children;
    }
    return result;
}

std::expected<FoundScenario, ToolError> find_scenario(const workspace::Workspace& ws, std::string_view text) {
    auto list = workspace::scenarios::list(ws);
    if (!list) return tool_error_from_workspace_error(list.error());
    auto entry = find_scenario_entry(*list, text);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry)
        return std::unexpected(ToolError::invalid(fmt::format("Scenario '{}' not found (list_scenarios)", text)));
    auto scenario = workspace::scenarios::read(ws, (*entry)->id);
    if (!scenario) return tool_error_from_workspace_error(scenario.error());
    return FoundScenario{(*entry)->id, std::move(*scenario)};
}

}  // namespace tavrel::api::agents
