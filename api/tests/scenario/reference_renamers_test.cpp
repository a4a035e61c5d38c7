// The renamers handed to the step-reference rewriter: one that keeps every reference, one that
// follows a map from old ids to new ones, into nested steps too, and the one a scenario's or a
// scenario folder's rename gives, with the kept-values keys it moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/scenario/commands.hpp"

namespace tavrel::api::scenario {
namespace {

TEST(ReferenceRenamers, MapGivesOnlyReferencesItSendsElsewhere) {
    const auto rename = rename_from_map({{"Shop/Old", "Shop/New"}, {"Shop/Same", "Shop/Same"}});
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Shop/Old", "Shop/New"},   {"Shop/Same", std::nullopt}, {"Shop/Missing", std::nullopt},
        {"shop/old", std::nullopt},  // byte by byte: another letter case is another reference
        {"", std::nullopt},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(rename(reference), expected);
        EXPECT_FALSE(keep_reference(reference).has_value());
    }
}

TEST(ReferenceRenamers, ARenameMapsTheIdOrEveryIdBelowTheFolder) {
    struct Case {
        bool folder;
        const char* reference;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {false, "a", "x/b"},          {false, "a/c", std::nullopt},  {false, "A", std::nullopt},
        {true, "a/c/d", "x/b/c/d"},   {true, "a/y", "x/b/y"},        {true, "a", std::nullopt},
        {true, "ab/c", std::nullopt}, {true, "a.b/c", std::nullopt}, {true, "a/", "x/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder ? "folder " : "scenario ") + c.reference);
        EXPECT_EQ(scenario_reference_mapping(c.folder, "a", "x/b")(c.reference), c.expected);
    }
}

TEST(ReferenceRenamers, MovedKeysAreThoseTheMappingChanges) {
    const std::unordered_map<std::string, KeptValues> kept{
        {"a/x", {}}, {"a/y/z", {}}, {"ab/x", {}}, {"a", {}}, {"b/x", {}}};
    auto moves = moved_value_keys(kept, scenario_reference_mapping(true, "a", "b"));
    std::ranges::sort(moves);  // the map's order is not fixed
    const std::vector<std::pair<std::string, std::string>> expected{{"a/x", "b/x"}, {"a/y/z", "b/y/z"}};
    EXPECT_EQ(moves, expected);
    EXPECT_TRUE(moved_value_keys(kept, keep_reference).empty());
}

TEST(ReferenceRenamers, RewriterAppliesEachToItsOwnKindOfStep) {
    auto read = workspace::Scenario::from_text(R"({"name": "s", "steps": [
        {"type": "request", "request": "Shop/Old"},
        {"type": "scenario", "scenario": "Shop/Old"},
        {"type": "repeat", "times": 2, "steps": [{"type": "scenario", "scenario": "Shop/Same"},
                                                 {"type": "scenario", "scenario": "Shop/Old"}]}]})");
    ASSERT_TRUE(read) << read.error().message;
    auto steps = read->steps;
    const auto by_map = rename_from_map({{"Shop/Old", "Shop/New"}, {"Shop/Same", "Shop/Same"}});
    EXPECT_TRUE(rewrite_step_references(steps, keep_reference, by_map));
    EXPECT_EQ(std::get<workspace::StepRequest>(steps[0].kind).request, "Shop/Old");
    EXPECT_EQ(std::get<workspace::StepScenario>(steps[1].kind).scenario, "Shop/New");
    const auto& nested = std::get<workspace::StepRepeat>(steps[2].kind).steps;
    EXPECT_EQ(std::get<workspace::StepScenario>(nested[0].kind).scenario, "Shop/Same");
    EXPECT_EQ(std::get<workspace::StepScenario>(nested[1].kind).scenario, "Shop/New");
    // A second pass finds nothing left to change.
    EXPECT_FALSE(rewrite_step_references(steps, keep_reference, by_map));
    EXPECT_FALSE(rewrite_step_references(steps, keep_reference, keep_reference));
}

}  // namespace
}  // namespace tavrel::api::scenario
