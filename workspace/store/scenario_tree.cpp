#include "workspace/store/scenario_tree.hpp"

namespace tavrel::workspace {

Json ScenarioNode::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["folder"] = folder;
    j["steps"] = steps;
    j["seq"] = seq;
    if (error) j["error"] = *error;
    j["children"] = Json::array();
    for (const auto& c : children) j["children"].push_back(c.to_json());
    return j;
}

// The tree is at most as deep as the store's walk (33 levels), so recursion is bounded.
void flatten_scenarios(std::vector<ScenarioNode> nodes, std::vector<ScenarioNode>& out) {
    for (auto& n : nodes) {
        if (n.folder) flatten_scenarios(std::move(n.children), out);
        else out.push_back(std::move(n));
    }
}

void collect_folder_ids(const std::vector<ScenarioNode>& nodes, std::vector<std::string>& out) {
    for (const auto& n : nodes) {
        if (!n.folder) continue;
        out.push_back(n.id);
        collect_folder_ids(n.children, out);
    }
}

}  // namespace tavrel::workspace
