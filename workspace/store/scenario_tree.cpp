#include "workspace/store/scenario_tree.hpp"

namespace tavrel::workspace::scenarios {

// The tree is at most as deep as the store's walk (33 levels), so recursion is bounded.
void flatten(std::vector<ScenarioNode> nodes, std::vector<ScenarioNode>& out) {
    for (auto& n : nodes) {
        if (n.folder) flatten(std::move(n.children), out);
        else out.push_back(std::move(n));
    }
}

void collect_ids(const std::vector<ScenarioNode>& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        if (!n.folder) continue;
        out.push_back(n.id);
        collect_ids(n.children, out);
    }
}

}  // namespace tavrel::workspace::scenarios
