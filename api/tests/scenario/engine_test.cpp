// The step interpreter without the network: scenarios written as JSON run through the driver on a
// real runtime (one strand), and their rows, variables, outcomes and summaries are checked.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "api/scenario/driver.hpp"
#include "api/scenario/engine.hpp"
#include "core/runtime/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace tavrel::api::scenario {
namespace {

namespace asio = boost::asio;

struct Ran {
    FinishedRun finished;
    std::vector<RunResult> rows;

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.name);
        return out;
    }
    const RunResult* row(std::string_view path) const {
        for (const auto& r : rows)
            if (r.step && r.step->path == path) return &r;
        return nullptr;
    }
};

workspace::Scenario scenario_of(std::string_view json) {
    auto s = workspace::Scenario::from_text(json);
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : workspace::Scenario{};
}

Ran run(core::Runtime& rt, workspace::Scenario s, std::shared_ptr<RunShared> shared = nullptr,
        std::map<std::string, std::string> given = {}, std::optional<KeptValues> kept = {},
        std::function<void(const RunResult&)> seen = {}) {
    if (!shared) shared = std::make_shared<RunShared>();
    if (shared->scenarios.empty()) shared->scenarios.emplace(std::string("self"), s);
    auto rows = std::make_shared<std::vector<RunResult>>();
    PreparedRun p;
    p.scenario = std::move(s);
    p.iterations = p.scenario.iterations.value_or(1);
    p.given = std::move(given);
    p.kept = std::move(kept);
    p.run = shared;
    p.publish = [rows, seen](const RunResult& r) {
        rows->push_back(r);
        if (seen) seen(r);
    };
    auto f = asio::co_spawn(asio::make_strand(rt.io()), drive_scenario_run(std::move(p)), asio::use_future);
    Ran out{f.get(), {}};
    out.rows = *rows;
    return out;
}

class Engine : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
};

TEST_F(Engine, SetValuesKeepTheirTypesAndTemplatesSeeTheirText) {
    auto r = run(rt, scenario_of(R"({"name": "t", "variables": [{"key": "n", "value": "3"}], "steps": [
        {"type": "set", "values": [
            {"key": "count", "value": "{{n}}"},
            {"key": "label", "value": "{{ count }} items"},
            {"key": "list", "value": "[1,2]"},
            {"key": "gone", "value": "{{nothing}}"},
            {"key": "off", "value": "x", "enabled": false}]}]})"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].name, "Set count, label, list, gone");
    EXPECT_EQ(r.rows[0].step->path, "steps/0");
    const auto& kept = r.finished.kept.first;
    EXPECT_EQ(kept.at("count"), Json("3"));  // the scenario row is text: a lone reference keeps that type
    EXPECT_EQ(kept.at("label"), Json("3 items"));
    EXPECT_EQ(kept.at("list"), Json("[1,2]"));
    EXPECT_FALSE(kept.contains("gone"));
    EXPECT_FALSE(kept.contains("off"));
    EXPECT_TRUE(r.finished.run.summary.passed);
}

TEST_F(Engine, ForEachRepeatAndIfWalkTheTreeWithPathsAndNotes) {
    auto r = run(rt, scenario_of(R"({"name": "t", "steps": [
        {"type": "forEach", "list": " a, ,b ,c", "as": " ", "steps": [
            {"type": "if", "when": {"rules": [{"value": "{{item}}", "op": "equals", "to": "b"}]},
             "steps": [{"type": "stop", "what": "loop", "message": "found {{item}} at {{index}}"}],
             "else": [{"type": "set", "values": [{"key": "seen", "value": "{{item}}"}]}]}]},
        {"type": "repeat", "times": 3, "steps": []},
        {"type": "if", "when": {"rules": [{"value": "x", "op": "equals", "to": "y"}]}, "steps": []}]})"));
    EXPECT_EQ(r.names(),
              (std::vector<std::string>{"For each item in a, ,b ,c", "item = a", "If {{item}} equals b", "Set seen",
                                        "item = b", "If {{item}} equals b", "Leave the loop", "Repeat 3 times",
                                        "Round 1", "Round 2", "Round 3", "If x equals y"}));
    EXPECT_EQ(r.rows[0].step->note, "3 items");
    EXPECT_EQ(r.rows[1].step->note, "1 of 3");
    EXPECT_EQ(r.rows[2].step->note, "else");
    EXPECT_EQ(r.rows[3].step->path, "steps/0/steps/0/else/0");
    EXPECT_EQ(r.rows[3].step->depth, 2u);
    EXPECT_EQ(r.rows[6].step->note, "found b at 1");
    EXPECT_EQ(r.rows[6].step->path, "steps/0/steps/0/steps/0");
    EXPECT_EQ(r.rows[7].step->note, "3 rounds");
    EXPECT_EQ(r.rows[11].step->note, "no");
    // The loop variable and index are put back after the loop: neither existed before.
    EXPECT_FALSE(r.finished.kept.first.contains("item"));
    EXPECT_FALSE(r.finished.kept.first.contains("index"));
    EXPECT_EQ(r.finished.kept.first.at("seen"), Json("a"));
}

TEST_F(Engine, FailuresStopTheStepsButAlwaysRunsAndTheSummaryBails) {
    auto r = run(rt, scenario_of(R"({"name": "t", "iterations": 2, "steps": [
        {"type": "stop", "what": "fail"},
        {"type": "set", "values": [{"key": "never", "value": "1"}]}],
      "always": [
        {"type": "repeat", "times": 2, "until": {"rules": [{"value": "1", "op": "equals", "to": "2"}]}, "steps": []},
        {"name": "cleanup", "type": "set", "values": [{"key": "done", "value": "yes"}]}]})"));
    // A fail stop leaves a failed row; the failing until is a second row of its repeat step.
    ASSERT_EQ(r.rows.size(), 2u * 6u);
    EXPECT_EQ(r.rows[0].error, "The scenario was failed by a stop step");
    EXPECT_FALSE(r.rows[0].passed);
    EXPECT_EQ(r.rows[4].error, "1 equals 2 didn't hold after 2 rounds");
    EXPECT_EQ(r.rows[5].name, "cleanup");
    const auto& s = r.finished.run.summary;
    EXPECT_FALSE(s.passed);
    EXPECT_FALSE(s.bailed);  // a stop is not a failure of the step list
    EXPECT_EQ(s.failed, 4u);
    EXPECT_EQ(s.per_iteration.size(), 2u);
}

TEST_F(Engine, AFailingStepWithoutContinueOnFailureBails) {
    auto r = run(rt, scenario_of(R"({"name": "t", "steps": [
        {"type": "set", "values": [{"key": "big", "value": "{{x}}"}]},
        {"type": "forEach", "list": "=[1]", "steps": []},
        {"type": "set", "values": [{"key": "later", "value": "1"}]}]})"));
    ASSERT_EQ(r.rows.size(), 2u);
    // "=" values need the script engine; without it the step fails with its reason.
    EXPECT_EQ(r.rows[1].error, std::string(scripts_unavailable));
    EXPECT_TRUE(r.finished.run.summary.bailed);
    EXPECT_FALSE(r.finished.kept.first.contains("later"));
}

TEST_F(Engine, AValueSetMayHoldOneMegabyte) {
    for (const std::size_t size : {max_value_bytes, max_value_bytes + 1}) {
        SCOPED_TRACE(size);
        auto r = run(rt, scenario_of(fmt::format(R"({{"name": "t", "steps": [
            {{"type": "set", "values": [{{"key": "big", "value": "{}"}}]}}]}})",
                                                 std::string(size, 'v'))));
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].error, size == max_value_bytes
                                       ? std::nullopt
                                       : std::optional<std::string>("big: the value is larger than 1 MB"));
    }
}

TEST_F(Engine, ARunawayLoopEndsAtTheStepBudget) {
    auto r = run(rt, scenario_of(R"({"name": "t", "iterations": 3, "steps": [
        {"type": "repeat", "times": 20000, "steps": [{"type": "repeat", "times": 5, "steps": []}]}]})"));
    const auto& s = r.finished.run.summary;
    EXPECT_EQ(s.error, "Stopped: iteration 1 ran more than 10000 steps (a loop that never ends?)");
    EXPECT_FALSE(s.passed);
    EXPECT_EQ(s.per_iteration.size(), 1u);
    EXPECT_EQ(r.rows.size(), 10000u);
}

TEST_F(Engine, ParallelMembersMergeInListOrderAndReportTheirRowsAfterward) {
    auto r = run(
        rt, scenario_of(R"({"name": "t", "variables": [{"key": "gone", "value": "1"}, {"key": "same", "value": "s"}],
      "steps": [{"type": "parallel", "steps": [
        {"type": "wait", "ms": 60},
        {"type": "set", "values": [{"key": "v", "value": "first"}, {"key": "gone", "value": "{{undefined}}"}]},
        {"type": "set", "values": [{"key": "v", "value": "second"}]},
        {"type": "set", "enabled": false, "values": [{"key": "v", "value": "off"}]},
        {"type": "set", "values": [{"key": "same", "value": "s"}]}]}]})"));
    ASSERT_EQ(r.rows.size(), 5u);
    EXPECT_EQ(r.rows[0].step->note, "4 steps");
    EXPECT_EQ(r.rows[1].name, "Wait 60 ms");  // member 0 finished last but reports first
    EXPECT_EQ(r.rows[2].step->path, "steps/0/steps/1");
    EXPECT_EQ(r.rows[4].step->path, "steps/0/steps/4");
    EXPECT_EQ(r.finished.kept.first.at("v"), Json("second"));
    EXPECT_FALSE(r.finished.kept.first.contains("gone"));
    EXPECT_EQ(r.finished.kept.first.at("same"), Json("s"));
}

std::string parallel_of(std::size_t n, std::string_view member) {
    std::string steps;
    for (std::size_t i = 0; i < n; ++i) steps += (i ? "," : "") + std::string(member);
    return R"({"type": "parallel", "steps": [)" + steps + "]}";
}

// The bound is per group: 101 enabled members fail the step before any runs (no group row, no
// member row); 100 enabled beside 50 disabled run; nested groups each within the bound run too.
TEST_F(Engine, ParallelMembersAreBoundedPerGroup) {
    const auto wait = R"({"type": "wait", "ms": 0})";
    const auto off = R"({"type": "wait", "ms": 0, "enabled": false})";
    auto over = run(rt, scenario_of(R"({"name": "t", "steps": [)" + parallel_of(101, wait) + "]}"));
    ASSERT_EQ(over.rows.size(), 1u);
    EXPECT_EQ(over.rows[0].error, "At most 100 steps can run at the same time (this has 101)");
    EXPECT_FALSE(over.finished.run.summary.passed);

    std::string members;
    for (int i = 0; i < 150; ++i) members += std::string(i ? "," : "") + (i % 3 == 2 ? off : wait);
    auto at = run(rt, scenario_of(R"({"name": "t", "steps": [{"type": "parallel", "steps": [)" + members + "]}]}"));
    EXPECT_TRUE(at.finished.run.summary.passed) << (at.rows.empty() ? "" : at.rows[0].error.value_or(""));
    ASSERT_EQ(at.rows.size(), 101u);
    EXPECT_EQ(at.rows[0].step->note, "100 steps");

    auto nested = run(rt, scenario_of(R"({"name": "t", "steps": [)" + parallel_of(60, parallel_of(2, wait)) + "]}"));
    EXPECT_TRUE(nested.finished.run.summary.passed);
    EXPECT_EQ(nested.rows.size(), 1u + 60u * 3u);
}

TEST_F(Engine, CalledScenariosPassInputsAndOutputsAndStopAtEightLevels) {
    auto shared = std::make_shared<RunShared>();
    shared->scenarios.emplace("lib/double", scenario_of(R"({"name": "Double", "variables": [{"key": "x", "value": "0"}],
      "steps": [{"type": "set", "values": [{"key": "y", "value": "{{x}}{{x}}"}, {"key": "hidden", "value": "{{mine}}"}]}]})"));
    auto r = run(rt, scenario_of(R"({"name": "t", "steps": [
        {"type": "set", "values": [{"key": "mine", "value": "m"}]},
        {"type": "scenario", "scenario": "lib/double", "inputs": [{"key": "x", "value": "ab"}],
         "outputs": [{"key": "out", "value": "{{y}}"}, {"key": "peek", "value": "{{hidden}}"}]},
        {"type": "scenario", "scenario": "nowhere"}]})"),
                 shared);
    EXPECT_EQ(r.names(),
              (std::vector<std::string>{"Set mine", "Run scenario Double", "Set y, hidden", "Run scenario nowhere"}));
    EXPECT_EQ(r.rows[2].step->path, "steps/1>steps/0");
    EXPECT_EQ(r.rows[2].step->depth, 1u);
    EXPECT_EQ(r.rows[3].error, "The scenario 'nowhere' was not found");
    const auto& kept = r.finished.kept.first;
    EXPECT_EQ(kept.at("out"), Json("abab"));
    // The caller's own variables are not visible inside the call: "hidden" had no value there.
    EXPECT_FALSE(kept.contains("peek"));
    EXPECT_EQ(kept.at("mine"), Json("m"));
    EXPECT_FALSE(kept.contains("y"));

    // A scenario that calls itself: the run's scenario and eight calls, then the refusal.
    auto self = scenario_of(R"({"name": "Self", "steps": [{"type": "scenario", "scenario": "self"}]})");
    auto deep = run(rt, self);
    ASSERT_EQ(deep.rows.size(), 9u);
    EXPECT_EQ(deep.rows[8].error, "Scenarios run each other more than 8 deep (does one run itself?)");
    EXPECT_EQ(deep.rows[8].step->depth, 8u);
    EXPECT_FALSE(deep.finished.run.summary.passed);
}

// A scenario nested 16 levels deep (as deep as the store allows) called through 8 levels.
workspace::Scenario nested(int levels, std::string_view inner) {
    std::string s(inner);
    for (int i = 0; i < levels - 1; ++i) s = R"({"type": "repeat", "times": 1, "steps": [)" + s + "]}";
    return scenario_of(R"({"name": "Deep", "steps": [)" + s + "]}");
}

TEST_F(Engine, DeepNestingInsideEightCallsRunsWithoutGrowingTheStack) {
    auto shared = std::make_shared<RunShared>();
    for (int k = 0; k < 8; ++k) {
        const auto next = k < 7 ? fmt::format(R"({{"type": "scenario", "scenario": "s{}"}})", k + 1)
                                : std::string(R"({"type": "set", "values": [{"key": "bottom", "value": "1"}]})");
        shared->scenarios.emplace(fmt::format("s{}", k), nested(16, next));
    }
    auto top = nested(16, R"({"type": "scenario", "scenario": "s0"})");
    auto r = run(rt, top, shared);
    EXPECT_TRUE(r.finished.run.summary.passed) << (r.rows.empty() ? "" : r.rows.back().error.value_or(""));
    ASSERT_FALSE(r.rows.empty());
    EXPECT_EQ(r.rows.back().name, "Set bottom");
    EXPECT_EQ(std::ranges::count(r.rows.back().step->path, '>'), 8);
}

TEST_F(Engine, AskStepsUseGivenValuesOrFailWithoutAnAsker) {
    auto s = scenario_of(R"({"name": "t", "continueOnFailure": true, "steps": [
        {"type": "ask", "variable": " token ", "secret": true},
        {"type": "ask", "variable": "other"},
        {"type": "ask", "variable": " "}]})");
    auto r = run(rt, s, nullptr, {{"token", "s3cr3t-value"}});
    ASSERT_EQ(r.rows.size(), 3u);
    EXPECT_EQ(r.rows[0].step->note, "given for this run");
    EXPECT_EQ(r.rows[1].error, "Nobody can be asked for 'other' in this run: give it a value when starting the run");
    EXPECT_EQ(r.rows[2].error, "Give the variable the answer goes in");
    EXPECT_EQ(r.finished.kept.second, (std::set<std::string>{"token"}));
}

TEST_F(Engine, AStopEndsWaitsAtOnceAndSkipsAlways) {
    auto shared = std::make_shared<RunShared>();
    auto s = scenario_of(R"({"name": "t", "iterations": 3, "steps": [{"type": "parallel", "steps": [
        {"type": "wait", "ms": 3600000}, {"type": "wait", "ms": 3600000}]}],
      "always": [{"type": "set", "values": [{"key": "a", "value": "1"}]}]})");
    // The stop comes once the parallel row is out: its members are starting their waits.
    std::promise<void> started;
    std::atomic<bool> once{false};
    std::thread stopper([shared, f = started.get_future()] {
        (void)f.wait_for(std::chrono::seconds(30));
        shared->stop.cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run(rt, s, shared, {}, {}, [&](const RunResult&) {
        if (!once.exchange(true)) started.set_value();
    });
    stopper.join();
    EXPECT_TRUE(once) << "the parallel row never came";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(r.finished.run.summary.stopped);
    EXPECT_EQ(r.rows.size(), 1u);  // the parallel row only: no wait rows, no always
}

// A repeat's delay comes between its rounds: the first round runs at once, the wait before the
// second is where the stop finds the run.
TEST_F(Engine, ARepeatWaitsBetweenItsRoundsNotBeforeTheFirst) {
    auto shared = std::make_shared<RunShared>();
    auto s = scenario_of(R"({"name": "t", "steps": [{"type": "repeat", "times": 2, "delayMs": 3600000,
        "steps": [{"type": "set", "values": [{"key": "a", "value": "1"}]}]}]})");
    std::promise<void> first_round;
    std::thread stopper([shared, f = first_round.get_future()] {
        (void)f.wait_for(std::chrono::seconds(30));
        shared->stop.cancel();
    });
    auto r = run(rt, s, shared, {}, {}, [&](const RunResult& row) {
        if (row.name == "Set a") first_round.set_value();
    });
    stopper.join();
    EXPECT_EQ(r.names(), (std::vector<std::string>{"Repeat 2 times", "Round 1", "Set a"}));
    EXPECT_TRUE(r.finished.run.summary.stopped);
}

// A stop that comes during an iteration ends the run there, stopped; one that comes as the last
// iteration's last step ends leaves a run that ran whole, not stopped.
TEST_F(Engine, AStopAfterTheLastIterationsLastStepLeavesTheRunWhole) {
    struct Case {
        std::size_t stop_at_row;
        std::size_t rows;
        bool stopped;
    };
    for (const auto& c : {Case{1, 1, true}, Case{2, 2, false}}) {
        SCOPED_TRACE(c.stop_at_row);
        auto shared = std::make_shared<RunShared>();
        auto s = scenario_of(R"({"name": "t", "iterations": 2, "steps": [
          {"type": "set", "values": [{"key": "a", "value": "1"}]}]})");
        std::size_t seen = 0;
        auto r = run(rt, s, shared, {}, {}, [&](const RunResult&) {
            if (++seen == c.stop_at_row) shared->stop.cancel();
        });
        EXPECT_EQ(r.rows.size(), c.rows);
        EXPECT_EQ(r.finished.run.summary.stopped, c.stopped);
    }
}

TEST_F(Engine, OnlyRunsStartFromKeptValuesAndToRunsEndAtTheirTarget) {
    auto s = scenario_of(R"({"name": "t", "variables": [{"key": "v", "value": "fresh"}], "steps": [
        {"type": "set", "values": [{"key": "a", "value": "{{v}}"}]},
        {"type": "set", "values": [{"key": "b", "value": "{{v}}"}]}],
      "always": [{"type": "set", "values": [{"key": "c", "value": "1"}]}]})");
    auto only = std::make_shared<RunShared>();
    only->selection = RunShared::Selection::only;
    only->target = "steps/1";
    KeptValues kept{{{"v", Json(5)}}, {}};
    auto r = run(rt, s, only, {}, kept);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.finished.kept.first.at("b"), Json(5));  // a lone reference keeps the kept number

    auto to = std::make_shared<RunShared>();
    to->selection = RunShared::Selection::to;
    to->target = "steps/0";
    auto t = run(rt, s, to);
    EXPECT_EQ(t.names(), (std::vector<std::string>{"Set a"}));
    EXPECT_TRUE(t.finished.run.summary.passed);
}

}  // namespace
}  // namespace tavrel::api::scenario
