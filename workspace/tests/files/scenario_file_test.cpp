// Scenario files: every step type and nesting read and written back byte for byte, a step's own
// keys read apart from its body, the nesting limit on reading and writing, and the reading errors
// with paths and positions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/store/item_files.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace {
namespace scenario_file_test {

namespace fs = std::filesystem;

fs::path fixture(std::string_view name) { return fs::path(__FILE__).parent_path() / "fixtures" / "scenarios" / name; }

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Scenario named(std::string name, std::vector<Step> steps = {}) {
    Scenario s;
    s.name = std::move(name);
    s.steps = std::move(steps);
    return s;
}

Step step(StepKind kind, std::string name = {}, bool enabled = true, bool continue_on_failure = false) {
    Step s;
    s.name = std::move(name);
    s.enabled = enabled;
    s.continue_on_failure = continue_on_failure;
    s.kind = std::move(kind);
    return s;
}

StepWait wait_ms(std::uint64_t ms) {
    StepWait w;
    w.ms = ms;
    return w;
}

Scenario read_ok(std::string_view text) {
    auto s = yaml::from_yaml_text<Scenario>(text);
    EXPECT_TRUE(s) << s.error().text();
    return s ? *s : Scenario{};
}

TEST(ScenarioFile, EveryStepTypeAndNestingReadsAndWritesBackByteForByte) {
    const fs::path dir = testsupport::make_temp_dir("tavrel-scenario-files");
    for (std::string_view name : {"every_step.yaml", "minimal.yaml"}) {
        SCOPED_TRACE(name);
        auto s = read_scenario_file(fixture(name));
        ASSERT_TRUE(s) << s.error().message;
        ASSERT_TRUE(write_item_file(dir / name, *s));
        EXPECT_EQ(file_text(dir / name), file_text(fixture(name)));
        // The JSON form holds the same scenario.
        auto json = Scenario::to_value(*s);
        ASSERT_TRUE(json);
        auto from_json = Scenario::from_value(*json);
        ASSERT_TRUE(from_json) << from_json.error().text();
        EXPECT_EQ(*from_json, *s);
    }
    fs::remove_all(dir);

    auto s = read_scenario_file(fixture("every_step.yaml"));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->steps.size(), 4u);
    std::size_t types = 0;
    std::vector<const std::vector<Step>*> pending{&s->steps, &s->always};
    std::set<std::size_t> seen;
    while (!pending.empty()) {
        const auto* list = pending.back();
        pending.pop_back();
        for (const auto& step : *list) {
            seen.insert(step.kind.index());
            for_each_nested_list(step, [&](const std::vector<Step>& inner) { pending.push_back(&inner); });
        }
    }
    types = seen.size();
    EXPECT_EQ(types, kStepTypeNames.size());
    EXPECT_EQ(steps_nesting_depth(s->steps), 5u);
    EXPECT_EQ(s->variables[1].value, "1");
}

TEST(ScenarioFile, LeftOutKeysTakeTheirDefaultsAndStepKeysMayComeInAnyOrder) {
    EXPECT_EQ(read_ok("name: s\n"), named("s"));
    EXPECT_EQ(*yaml::to_yaml_text(named("s")), "name: s\nseq: 0\nsteps: []\n");

    EXPECT_FALSE(read_ok("name: s\niterations: ~\n").iterations);
    EXPECT_EQ(read_ok("name: s\niterations: 3\n").iterations, 3u);
    EXPECT_TRUE(read_ok("name: s\nsteps:\n").steps.empty());

    // The body keys before and after the own keys; a key no type knows passes to the body reader,
    // which ignores it; an unknown scenario key is skipped unread, whatever it holds.
    const auto s = read_ok(
        "name: s\nextra: [&a {x: *a}]\nsteps:\n- type: wait\n  name: w\n  note: hi\n  ms: 5\n  enabled: false\n"
        "- ms: 6\n  continueOnFailure: true\n  type: wait\n");
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0], step(wait_ms(5), "w", false));
    EXPECT_EQ(s.steps[1], step(wait_ms(6), "", true, true));

    // Values of variables and of the step body are any scalar, kept as text.
    const auto v = read_ok(
        "name: s\nvariables:\n- {key: a, value: 200}\n- {key: b, value: 2.0}\n- {key: c, value: }\n"
        "- {key: d, value: true}\n- {key: e, value: '007'}\n"
        "- {key: g, value: 18446744073709551615}\n- {key: h, value: -9223372036854775808}\n"
        "steps:\n- type: set\n  values:\n  - {key: f, value: 1.50}\n  - {key: i, value: 18446744073709551615}\n");
    ASSERT_EQ(v.variables.size(), 7u);
    EXPECT_EQ(v.variables[0].value, "200");
    EXPECT_EQ(v.variables[1].value, "2");
    EXPECT_EQ(v.variables[2].value, "");
    EXPECT_EQ(v.variables[3].value, "true");
    EXPECT_EQ(v.variables[4].value, "007");
    EXPECT_EQ(v.variables[5].value, "18446744073709551615");
    EXPECT_EQ(v.variables[6].value, "-9223372036854775808");
    EXPECT_EQ(std::get<StepSet>(v.steps[0].kind).values[0].value, "1.5");
    EXPECT_EQ(std::get<StepSet>(v.steps[0].kind).values[1].value, "18446744073709551615");
}

struct ErrorCase {
    std::string_view yaml;
    std::string_view error;
};

// clang-format off
constexpr ErrorCase kErrors[] = {
    {"", "missing field `name`"},
    {"seq: 1\n", "missing field `name`"},  // the mapping starts at the first character
    {"name: s\nsteps: ~\n", "steps: invalid type: unit value, expected a sequence at line 2 column 8"},
    {"name: s\niterations: -1\n", "iterations: invalid type: integer `-1`, expected u32 at line 2 column 13"},
    {"name: s\nvariables:\n- {key: a, value: [1]}\n",
     "variables[0].value: data did not match any variant of untagged enum Any at line 3 column 19"},
    // An integer no 64-bit number holds is refused, not rounded to another number.
    {"name: s\nvariables:\n- {key: a, value: 18446744073709551616}\n",
     "variables[0].value: data did not match any variant of untagged enum Any at line 3 column 19"},
    {"name: s\nvariables:\n- {key: a, value: -9223372036854775809}\n",
     "variables[0].value: data did not match any variant of untagged enum Any at line 3 column 19"},
    {"name: s\nsteps:\n- type: set\n  values:\n  - {key: a, value: 99999999999999999999}\n",
     "steps[0].values[0].value: JSON number out of range at line 5 column 21"},
    // At any width: past 128 bits the digits are an integer as well, never a float.
    {"name: s\nvariables:\n- {key: a, value: 1234567890123456789012345678901234567890}\n",
     "variables[0].value: data did not match any variant of untagged enum Any at line 3 column 19"},
    {"name: s\nsteps:\n- type: set\n  values:\n  - {key: a, value: -1234567890123456789012345678901234567890}\n",
     "steps[0].values[0].value: JSON number out of range at line 5 column 21"},
    // A step: an empty element is read from no entries; its own keys fail first, at the mapping.
    {"name: s\nsteps:\n-\n", "steps[0]: missing field `type` at line 3 column 2"},
    {"name: s\nsteps:\n- ~\n", "steps[0]: invalid type: unit value, expected struct Step at line 3 column 3"},
    {"name: s\nsteps:\n- type: wait\n  ms: 1\n  name: a\n  name: a\n",
     "steps[0]: duplicate field `name` at line 3 column 3"},
    {"name: s\nsteps:\n- type: nope\n  enabled: 'no'\n",
     "steps[0].enabled: invalid type: string \"no\", expected a boolean at line 4 column 12"},
    {"name: s\nsteps:\n- type: nope\n",
     "steps[0]: unknown variant `nope`, expected one of `request`, `if`, `forEach`, `repeat`, `parallel`, `set`, "
     "`wait`, `stop`, `scenario`, `script`, `ask` at line 3 column 3"},
    {"name: s\nsteps:\n- type: wait\n  type: wait\n  ms: 1\n", "steps[0]: duplicate field `type` at line 3 column 3"},
    {"name: s\nsteps:\n- type: wait\n  ms: '1'\n",
     "steps[0]: invalid type: string \"1\", expected u64 at line 3 column 3"},
    // A fault deep in a body is reported at the outermost step that holds it.
    {"name: s\nalways:\n- type: wait\n  ms: 1\n- type: parallel\n  steps:\n  - type: repeat\n    steps:\n"
     "    - type: stop\n      what: later\n",
     "always[1]: unknown variant `later`, expected one of `loop`, `scenario`, `fail` at line 5 column 3"},
    {"name: s\nsteps:\n- type: if\n  steps: []\n", "steps[0]: missing field `when` at line 3 column 3"},
    // A step's body holds no YAML tag of an enumeration value, at any depth: names are plain.
    {"name: s\nsteps:\n- type: stop\n  what: !fail\n",
     "steps[0].what: untagged and internally tagged enums do not support enum input at line 4 column 9"},
    {"name: s\nsteps:\n- type: repeat\n  steps:\n  - type: stop\n    what: !loop\n",
     "steps[0].steps[0].what: untagged and internally tagged enums do not support enum input at line 6 column 11"},
};
// clang-format on

TEST(ScenarioFile, ReadingErrorsNameThePathAndPosition) {
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.yaml);
        auto s = yaml::from_yaml_text<Scenario>(c.yaml);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.error);
    }
}

// `n` repeat steps, each holding the next, in flow style.
std::string nested_repeats(std::size_t n) {
    std::string text = "name: deep\nsteps: ";
    for (std::size_t i = 0; i < n; ++i) text += "[{type: repeat, steps: ";
    text += "[]";
    for (std::size_t i = 0; i < n; ++i) text += "}]";
    return text + "\n";
}

Scenario nested_scenario(std::size_t n) {
    std::vector<Step> list;
    for (std::size_t i = 0; i < n; ++i) {
        StepRepeat repeat;
        repeat.steps = std::move(list);
        list.clear();
        list.push_back(step(std::move(repeat)));
    }
    return named("deep", std::move(list));
}

TEST(ScenarioFile, StepsNestAsDeepAsTheReadersAllowAndNoDeeper) {
    // The root mapping is one level and each step two (its list and its mapping); the innermost
    // empty list is one more: 63 steps take 128 levels.
    auto deepest = yaml::from_yaml_text<Scenario>(nested_repeats(63));
    ASSERT_TRUE(deepest) << deepest.error().text();
    EXPECT_EQ(steps_nesting_depth(deepest->steps), 63u);
    EXPECT_EQ(*deepest, nested_scenario(63));

    auto too_deep = yaml::from_yaml_text<Scenario>(nested_repeats(64));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");

    // What reads writes back; a tree one level deeper is refused by the writer instead of being
    // written as a file that no reader takes back.
    auto written = yaml::to_yaml_text(nested_scenario(63));
    ASSERT_TRUE(written) << written.error().message;
    auto back = yaml::from_yaml_text<Scenario>(*written);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, nested_scenario(63));

    for (std::size_t n : {64u, 200u, 5000u}) {
        SCOPED_TRACE(n);
        auto refused = yaml::to_yaml_text(nested_scenario(n));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "collections are nested more than 128 levels deep, past what the readers take back");
    }
}

}  // namespace scenario_file_test
}  // namespace tavrel::workspace
