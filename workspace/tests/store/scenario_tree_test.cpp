#include "workspace/store/scenario_tree.hpp"

#include <gtest/gtest.h>

namespace tavrel::workspace {
namespace scenario_tree_test {

ScenarioNode scenario(std::string id) { return ScenarioNode{std::move(id), "", false, 1, 0, std::nullopt, {}}; }
ScenarioNode folder(std::string id, std::vector<ScenarioNode> children) {
    return ScenarioNode{std::move(id), "", true, 0, 0, std::nullopt, std::move(children)};
}

TEST(ScenarioTree, FlattenAndFolderIdsKeepTreeOrder) {
    // A (a1, B (b1)), C (empty), then x at the top.
    const std::vector<ScenarioNode> tree = {folder("A", {scenario("A/a1"), folder("A/B", {scenario("A/B/b1")})}),
                                            folder("C", {}), scenario("x")};
    std::vector<ScenarioNode> flat;
    scenarios::flatten(tree, flat);
    std::vector<std::string> flat_ids;
    for (const auto& n : flat) flat_ids.push_back(n.id);
    EXPECT_EQ(flat_ids, (std::vector<std::string>{"A/a1", "A/B/b1", "x"}));

    std::vector<std::string> folders;
    scenarios::collect_ids(tree, folders);
    EXPECT_EQ(folders, (std::vector<std::string>{"A", "A/B", "C"}));

    std::vector<ScenarioNode> none;
    std::vector<std::string> no_ids;
    scenarios::flatten({}, none);
    scenarios::collect_ids({}, no_ids);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(no_ids.empty());
}

}  // namespace scenario_tree_test
}  // namespace tavrel::workspace
