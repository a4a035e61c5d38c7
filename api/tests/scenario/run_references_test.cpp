// What a scenario run reads before it starts: the scenarios its steps run, followed depth first
// and each read once, at most 200 of them, and the requests every one of them names.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/scenario/driver.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::scenario {
namespace run_references_tests {

workspace::Scenario scenario_of(std::string_view json) {
    auto s = workspace::Scenario::from_text(json);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : workspace::Scenario{};
}

std::string runs(const std::string& id) { return fmt::format(R"({{"type": "scenario", "scenario": "{}"}})", id); }

// Scenarios by id, each a list of steps (JSON texts); the reads and loads are counted in order.
struct Store {
    std::map<std::string, std::vector<std::string>> steps;
    std::vector<std::string> reads;
    std::vector<std::string> loads;
    RunShared run;

    static workspace::Scenario make(const std::string& name, const std::vector<std::string>& steps) {
        std::string list;
        for (const auto& s : steps) list += (list.empty() ? "" : ",") + s;
        return scenario_of(fmt::format(R"({{"name": "{}", "steps": [{}]}})", name, list));
    }
    const RunShared& preload(const workspace::Scenario& root) {
        preload_references(
            root,
            [&](const std::string& id) -> std::variant<workspace::Scenario, std::string> {
                reads.push_back(id);
                auto it = steps.find(id);
                if (it == steps.end()) return fmt::format("no scenario {}", id);
                return make(id, it->second);
            },
            [&](const std::string& path) {
                loads.push_back(path);
                runner::RunEntry e;
                e.request = fmt::format("not read: {}", path);
                e.path = path;
                return e;
            },
            run);
        return run;
    }
};

TEST(RunReferences, DepthFirstEachIdOnceAndEveryRequestOnce) {
    Store store;
    // root runs a then b; a runs c and the request r1; b runs a again and the request r2; c runs
    // the missing id m and the request r1 once more.
    store.steps["a"] = {runs("c"), R"({"type": "request", "request": "r1"})"};
    store.steps["b"] = {runs("a"), R"({"type": "request", "request": "r2"})", runs("a")};
    store.steps["c"] = {runs("m"), R"({"type": "request", "request": "r1"})"};
    const auto root = Store::make("root", {runs("a"), R"({"type": "request", "request": "r0"})", runs("b")});
    const auto& run = store.preload(root);
    // The id put on last comes first: b, then a (not read again through b), then c, then m.
    EXPECT_EQ(store.reads, (std::vector<std::string>{"b", "a", "c", "m"}));
    EXPECT_EQ(store.loads, (std::vector<std::string>{"r0", "r2", "r1"}));
    EXPECT_EQ(run.scenarios.size(), 4u);
    EXPECT_EQ(std::get<std::string>(run.scenarios.at("m")), "no scenario m");
    EXPECT_EQ(run.requests.size(), 3u);

    // A scenario that runs itself is read once more (the run's own one is not in the map), and
    // no more after that; two that run each other are each read once.
    Store self;
    self.steps["me"] = {runs("me")};
    self.preload(Store::make("me", {runs("me")}));
    EXPECT_EQ(self.reads, (std::vector<std::string>{"me"}));
    Store pair;
    pair.steps["x"] = {runs("y")};
    pair.steps["y"] = {runs("x")};
    pair.preload(Store::make("x", {runs("y")}));
    EXPECT_EQ(pair.reads, (std::vector<std::string>{"y", "x"}));
}

TEST(RunReferences, AtMostTwoHundredScenariosAreRead) {
    ASSERT_EQ(max_called_scenarios, 200u);
    // A chain root -> s1 -> s2 -> ... -> sN: N = 200 reads them all; N = 201 leaves the last.
    for (const std::size_t n : {std::size_t{200}, std::size_t{201}, std::size_t{250}}) {
        SCOPED_TRACE(n);
        Store store;
        for (std::size_t i = 1; i <= n; ++i) {
            std::vector<std::string> steps{fmt::format(R"({{"type": "request", "request": "r{}"}})", i)};
            if (i < n) steps.push_back(runs(fmt::format("s{}", i + 1)));
            store.steps[fmt::format("s{}", i)] = steps;
        }
        const auto& run = store.preload(Store::make("root", {runs("s1")}));
        const auto read = std::min<std::size_t>(n, 200);
        ASSERT_EQ(store.reads.size(), read);
        EXPECT_EQ(store.reads.back(), fmt::format("s{}", read));
        EXPECT_EQ(run.scenarios.size(), read);
        EXPECT_EQ(run.scenarios.contains(fmt::format("s{}", read + 1)), false);
        EXPECT_EQ(store.loads.size(), read);
    }
    // Read errors count too: the root runs 201 missing ids; the first 200 taken from the top of
    // the stack (the last ones it names) are read and kept as their messages.
    Store missing;
    std::vector<std::string> steps;
    for (int i = 0; i < 201; ++i) steps.push_back(runs(fmt::format("gone{}", i)));
    const auto& run = missing.preload(Store::make("root", steps));
    ASSERT_EQ(missing.reads.size(), 200u);
    EXPECT_EQ(missing.reads.front(), "gone200");
    EXPECT_EQ(missing.reads.back(), "gone1");
    EXPECT_FALSE(run.scenarios.contains("gone0"));
    EXPECT_EQ(std::get<std::string>(run.scenarios.at("gone1")), "no scenario gone1");
}

// The same from real files: a saved scenario that runs itself and a missing one.
TEST(RunReferences, FromTheWorkspacesFiles) {
    const testsupport::TempDir dir("tavrel-run-references");
    auto ws = workspace::Workspace::create(dir.path / "ws", "Shop");
    ASSERT_TRUE(ws) << ws.error().message;
    auto id = workspace::scenarios::create(*ws, "", scenario_of(R"({"name": "Loop", "steps": []})"));
    ASSERT_TRUE(id) << id.error().message;
    const auto loop = scenario_of(fmt::format(R"({{"name": "Loop", "steps": [{}, {}]}})", runs(*id), runs("nowhere")));
    auto saved = workspace::scenarios::save(*ws, *id, loop);
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_EQ(*saved, *id);
    const auto refs = load_run_references(*ws, loop);
    ASSERT_EQ(refs.scenarios.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<workspace::Scenario>(refs.scenarios.at(*id)));
    EXPECT_EQ(std::get<workspace::Scenario>(refs.scenarios.at(*id)).name, "Loop");
    EXPECT_TRUE(std::holds_alternative<std::string>(refs.scenarios.at("nowhere")));
}

// The requests of the steps from real files, each path once: the request's own name, or the
// file name without its ".yaml" endings when the name is blank or the file is missing.
TEST(RunReferences, RequestsAreNamedByTheirOwnNameOrTheirFileName) {
    const testsupport::TempDir dir("tavrel-run-references");
    auto ws = workspace::Workspace::create(dir.path / "ws", "Shop");
    ASSERT_TRUE(ws) << ws.error().message;
    std::filesystem::create_directories(ws->root / "requests" / "api");
    std::ofstream(ws->root / "requests" / "api" / "greet.yaml")
        << "name: Hello\nmethod: GET\nurl: http://127.0.0.1:9/\n";
    std::ofstream(ws->root / "requests" / "blank.yaml") << "name: '  '\nmethod: GET\nurl: http://127.0.0.1:9/\n";
    const auto request = [](std::string_view path) {
        return fmt::format(R"({{"type": "request", "request": "{}"}})", path);
    };
    const auto s =
        scenario_of(fmt::format(R"({{"name": "R", "steps": [{}, {}, {}, {}, {}], "always": [{}]}})",
                                request("api/greet.yaml"), request("blank.yaml"), request("gone/notes.yaml.yaml"),
                                request("gone/data.v2.json"), request("plain"), request("api/greet.yaml")));
    const auto refs = load_run_references(*ws, s);
    ASSERT_EQ(refs.requests.size(), 5u);
    struct Case {
        std::string_view path, name;
        bool read;
    };
    constexpr Case cases[] = {
        {"api/greet.yaml", "Hello", true},
        {"blank.yaml", "blank", true},
        {"gone/notes.yaml.yaml", "notes", false},
        {"gone/data.v2.json", "data.v2.json", false},
        {"plain", "plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto it = refs.requests.find(std::string(c.path));
        ASSERT_NE(it, refs.requests.end());
        EXPECT_EQ(it->second.name, c.name);
        EXPECT_EQ(it->second.saved() != nullptr, c.read);
    }
    EXPECT_EQ(std::get<std::string>(refs.requests.at("gone/notes.yaml.yaml").request),
              "Request 'gone/notes.yaml.yaml' not found (it may have been moved or deleted)");
}

// The scenario's own count, else one per data row (as many as a run may have), else one; a "to"
// or "only" run goes once.
TEST(RunIterations, TheCountGivenOrTheRowsWithinTheBounds) {
    using Selection = RunShared::Selection;
    const std::string refused = "Iterations must be between 1 and 100000";
    struct Case {
        std::optional<std::uint32_t> iterations;
        std::size_t rows;
        Selection selection;
        std::variant<std::uint32_t, std::string> want;
    };
    const Case cases[] = {
        {0, 0, Selection::all, refused},
        {1, 0, Selection::all, 1u},
        {100'000, 0, Selection::all, 100'000u},
        {100'001, 0, Selection::all, refused},
        {std::nullopt, 0, Selection::all, 1u},
        {std::nullopt, 7, Selection::all, 7u},
        {std::nullopt, 100'001, Selection::all, 100'000u},
        {100'001, 0, Selection::to, 1u},
        {0, 0, Selection::only, 1u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iterations.value_or(0) << " " << c.rows);
        workspace::Scenario s;
        s.iterations = c.iterations;
        const auto got = effective_iterations(s, c.selection, c.rows);
        if (const auto* n = std::get_if<std::uint32_t>(&c.want)) EXPECT_EQ(got.value_or(0), *n);
        else EXPECT_EQ(got ? std::string() : got.error(), std::get<std::string>(c.want));
    }
}

}  // namespace run_references_tests
}  // namespace tavrel::api::scenario
