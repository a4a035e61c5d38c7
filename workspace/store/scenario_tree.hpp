#pragma once
// The scenario tree as the store lists it (folders with their children, and scenarios, each
// level sorted), and the two flat views of it: every scenario in tree order, and every folder id
// with each folder before the folders inside it. Neither view reorders anything.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace tavrel::workspace {

struct ScenarioNode {
    std::string id;  // the path below "scenarios/", without ".yaml" for a scenario
    std::string name;
    bool folder = false;
    std::uint32_t steps = 0;  // every step, nested ones included; 0 for folders and unreadable files
    std::uint32_t seq = 0;
    std::optional<std::string> error;  // the entry's file could not be read or was refused
    std::vector<ScenarioNode> children;
};

namespace scenarios {

// Appends the scenarios of `nodes` to `out`, depth first; folders are dropped.
void flatten(std::vector<ScenarioNode> nodes, std::vector<ScenarioNode>& out);
// Appends the ids of the folders of `nodes` to `out`, each folder before its sub-folders.
void collect_ids(const std::vector<ScenarioNode>& nodes, std::vector<std::string>& out);

}  // namespace scenarios

}  // namespace tavrel::workspace
