#pragma once
// The scenarios of a workspace, below "scenarios/": one YAML file per scenario, grouped in plain
// folders that may carry a "_folder.yaml" with the folder's display name and position. A
// scenario id is the file's path below "scenarios/" without ".yaml" ("auth/login"), a folder id
// the folder's path ("auth"), the empty id the root folder; leading and trailing "/" are ignored.
// Every segment must be a plain file name (not hidden, no separator, no ".."), and no symbolic
// link on the way is followed. Nothing is cached: each call reads the folder again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model/scenario.hpp"
#include "workspace/store/scenario_tree.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace {

inline constexpr int scenario_tree_depth = 32;
// Step lists nested deeper than this are refused when a scenario is read or saved.
inline constexpr std::size_t scenario_nesting_limit = 16;

// `Scenario::count_steps` and `Scenario::check_templates` (workspace/model/scenario.hpp) are
// defined in scenarios_store.cpp.

// The scenario file; the name is checked, the text refused above 50 MB.
WsResult<void> write_scenario_file(const std::filesystem::path& path, const Scenario& s);
WsResult<Scenario> read_scenario_file(const std::filesystem::path& path);

WsResult<std::filesystem::path> check_scenario_path(const Workspace& ws, std::string_view id);
WsResult<std::filesystem::path> scenario_file_path(const Workspace& ws, std::string_view id);
WsResult<std::filesystem::path> resolve_scenario(const Workspace& ws, std::string_view id);
// The empty id gives "scenarios/", created when missing.
WsResult<std::filesystem::path> scenario_folder_path(const Workspace& ws, std::string_view id);
std::string scenario_id(const Workspace& ws, const std::filesystem::path& path, bool folder);

namespace scenarios {

std::vector<ScenarioNode> walk(const Workspace& ws, const std::filesystem::path& dir, int depth);
std::uint32_t next_seq(const Workspace& ws, const std::filesystem::path& dir);

WsResult<std::vector<ScenarioNode>> tree(const Workspace& ws);
WsResult<std::vector<ScenarioNode>> list(const Workspace& ws);
WsResult<std::vector<std::string>> ids(const Workspace& ws);
WsResult<Scenario> read(const Workspace& ws, std::string_view id);

WsResult<std::string> create(const Workspace& ws, std::string_view folder, Scenario s);
// Keeps the stored seq; a name whose slug differs renames the file.
WsResult<std::string> save(const Workspace& ws, std::string_view id, Scenario s);
WsResult<void> rewrite(const std::filesystem::path& path, Scenario s);
WsResult<std::string> duplicate(const Workspace& ws, std::string_view id);
// Moves a scenario (or a folder, with `folder`) into `target` at `position` (the end when absent
// or past it) and renumbers the target 0, 1, 2...
WsResult<std::string> move_item(const Workspace& ws, std::string_view id, bool folder, std::string_view target,
                                std::optional<std::size_t> position);
WsResult<void> trash(const Workspace& ws, std::string_view id);
WsResult<std::string> create_folder(const Workspace& ws, std::string_view parent, std::string_view name);
WsResult<std::string> rename_folder(const Workspace& ws, std::string_view id, std::string_view name);
WsResult<void> trash_folder(const Workspace& ws, std::string_view id);
// Finds or creates the chain of folders named by "a/b/c" (ids or display names, ASCII letters
// compared without case); the innermost folder's id.
WsResult<std::string> ensure_folder_path(const Workspace& ws, std::string_view path);

}  // namespace scenarios
}  // namespace tavrel::workspace
