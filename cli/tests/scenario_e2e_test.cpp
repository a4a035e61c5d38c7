// `tavrel run --scenario` end to end: the real binary on a workspace in a temporary folder, against
// nginx: the scenario by name or id, the text, JSON and JUnit reports with their exit statuses,
// --var answering ask steps, --data and --iterations replacing the scenario's, and Ctrl-C during
// a slow send still printing the report of what ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "api/tests/scenario/peers.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/tests/wait_until.hpp"
#include "core/json/json.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::Json;
using tavrel::testing::ScenarioPeers;

using tavrel::testing::contains;
using tavrel::testing::Outcome;
using tavrel::testing::tavrel;

ScenarioPeers* peers = nullptr;

class ScenarioRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peers = new ScenarioPeers; }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }
    ScenarioRun() {
        root = tavrel::testsupport::make_temp_dir("tavrel-scenario-e2e");
        tavrel::testing::write_scenario_workspace(root, *peers);
        tavrel::testing::write_file(root, "scenarios/flows/items.yaml", R"({"name": "Items", "steps": [
          {"type": "request", "request": "web/json.yaml", "outputs": [{"variable": "ids", "path": "$.items[*].id"}],
           "checks": [{"from": "status", "op": "equals", "value": "200"}]},
          {"type": "forEach", "list": "{{ids}}", "steps": [
            {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "{{item}}-{{row}}"}],
             "checks": [{"path": "$.uri", "op": "contains", "value": "q={{item}}"}]}]}],
          "iterations": 1})");
        tavrel::testing::write_file(root, "scenarios/ask.yaml", R"({"name": "Asks", "steps": [
          {"type": "ask", "variable": "pin", "secret": true},
          {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "{{pin}}"}]}]})");
        tavrel::testing::write_file(root, "scenarios/slow.yaml", R"({"name": "Slow", "steps": [
          {"type": "request", "request": "web/json.yaml"},
          {"type": "request", "request": "web/slow.yaml"}]})");
        tavrel::testing::write_file(root, "rows.csv", "row\nr1\nr2\n");
    }
    ~ScenarioRun() override { fs::remove_all(root); }
    std::string ws() const { return root.string(); }
    fs::path root;
};

TEST_F(ScenarioRun, RunsByNameOrIdWithTextAndJsonReports) {
    auto text = tavrel("run " + ws() + " --scenario Items --var row=x");
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_TRUE(contains(text.out, "Running scenario 'Items': 1 iteration")) << text.out;
    EXPECT_TRUE(contains(text.out, "item = 1")) << text.out;

    auto json = tavrel("run " + ws() + " --scenario flows/items --json --data " + (root / "rows.csv").string() +
                       " --iterations 3");
    EXPECT_EQ(json.status, 0) << json.out;
    const auto report = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    EXPECT_EQ(report["summary"]["iterations"], 3);
    EXPECT_EQ(report["summary"]["passed"], true);
    // Rows 1 and 2, then the last row again; the forEach rows carry their steps' paths.
    const auto& results = report["results"];
    ASSERT_EQ(results.size(), 3u * 6u);
    EXPECT_EQ(results[3]["step"]["path"], "steps/1/steps/0");
    EXPECT_EQ(results[3]["step"]["depth"], 1);
    EXPECT_TRUE(contains(results[15]["url"].get<std::string>(), "q=1-r2"));

    auto missing = tavrel("run " + ws() + " --scenario Nope");
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.out, "Scenario 'Nope' not found")) << missing.out;
}

TEST_F(ScenarioRun, VarsAnswerAskStepsOtherwiseNobodyCanBeAsked) {
    auto given = tavrel("run " + ws() + " --scenario ask --var pin=7331-secret --json");
    EXPECT_EQ(given.status, 0) << given.out;
    const auto report = Json::parse(given.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << given.out;
    EXPECT_EQ(report["results"][0]["step"]["note"], "given for this run");
    // The secret answer is masked in the URL the report shows.
    EXPECT_EQ(report["results"][1]["url"], peers->nginx_base() + "/echo?q={{pin}}");

    const auto junit = root / "report.xml";
    auto asked = tavrel("run " + ws() + " --scenario ask --junit " + junit.string());
    EXPECT_EQ(asked.status, 1) << asked.out;
    EXPECT_TRUE(contains(asked.out, "Nobody can be asked for 'pin' in this run: give it a value when starting the run"))
        << asked.out;
    ASSERT_TRUE(fs::exists(junit));
    EXPECT_GT(fs::file_size(junit), 0u);
}

TEST_F(ScenarioRun, CtrlCStopsASlowSendAndStillReports) {
    const auto out_file = root / "out.txt";
    const auto answered = peers->access_lines().size();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto out = out_file.string();
        std::freopen(out.c_str(), "w", stdout);
        ::execl(TAVREL_BINARY, TAVREL_BINARY, "run", root.c_str(), "--scenario", "Slow", "--json", nullptr);
        ::_exit(127);
    }
    // The first request answers at once; the second waits 30 s in nginx, which logs a marker line
    // for it as it arrives: by then the run has recorded the first.
    const bool first_done = tavrel::core::tests::wait_until([&] {
        const auto lines = peers->access_lines();
        return lines.size() > answered && lines.back().starts_with("GET /slow ");
    });
    if (!first_done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(first_done) << "the run's second request never reached nginx";
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::ifstream in(out_file);
    const auto report = Json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["summary"]["stopped"], true);
    ASSERT_EQ(report["results"].size(), 1u);
    EXPECT_EQ(report["results"][0]["name"], "Items");
}

// A scenario with a repeat step, run from the command line: nginx sees every request once, in
// the order of the steps, and the report counts the one failing check.
TEST_F(ScenarioRun, ARepeatStepSendsItsRequestsInOrderAndReportsTheFailingCheck) {
    tavrel::testing::write_file(root, "scenarios/loop.yaml", R"({"name": "Loop", "continueOnFailure": true, "steps": [
      {"type": "request", "request": "web/json.yaml", "checks": [{"from": "status", "op": "equals", "value": "200"}]},
      {"type": "repeat", "times": 3, "steps": [
        {"type": "request", "request": "web/echo.yaml", "inputs": [{"key": "q", "value": "{{index}}"}],
         "checks": [{"path": "$.uri", "op": "contains", "value": "q={{index}}"}]}]},
      {"type": "request", "request": "web/busy.yaml", "checks": [{"from": "status", "op": "equals", "value": "200"}]}]})");
    const auto before = peers->access_lines().size();
    auto ours = tavrel("run " + ws() + " --scenario Loop --json", true);
    EXPECT_EQ(ours.status, 1) << ours.out;
    const auto lines = peers->access_lines();
    std::vector<std::string> sent;
    for (auto i = before; i < lines.size(); ++i) sent.push_back(lines[i].substr(0, lines[i].rfind(' ')));
    EXPECT_EQ(sent,
              (std::vector<std::string>{"GET /json", "GET /echo?q=0", "GET /echo?q=1", "GET /echo?q=2", "GET /busy"}));
    const auto report = Json::parse(ours.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << ours.out;
    EXPECT_EQ(report["summary"]["testsFailed"], 1);
    EXPECT_EQ(report["summary"]["testsPassed"], 4);
}

// The text report of a scenario counts its steps, and a failed step that ends its iteration says
// so in the scenario's words: a scenario run has no --bail to name.
TEST_F(ScenarioRun, TheTextSummaryCountsStepsAndSaysWhereAnIterationEnded) {
    tavrel::testing::write_file(root, "scenarios/fails.yaml", R"({"name": "Fails", "steps": [
      {"type": "request", "request": "web/json.yaml"},
      {"type": "request", "request": "web/busy.yaml", "checks": [{"from": "status", "op": "equals", "value": "200"}]},
      {"type": "request", "request": "web/json.yaml"}]})");
    auto failed = tavrel("run " + ws() + " --scenario Fails");
    EXPECT_EQ(failed.status, 1) << failed.out;
    EXPECT_TRUE(contains(failed.out, "\nFails: 2 steps, 1 failed, 0 skipped; tests 0 passed, 1 failed")) << failed.out;
    EXPECT_TRUE(contains(failed.out, "\nEnded at the first failed step\n")) << failed.out;
    EXPECT_FALSE(contains(failed.out, "--bail")) << failed.out;

    tavrel::testing::write_file(root, "scenarios/one.yaml",
                                R"({"name": "One", "steps": [{"type": "request", "request": "web/json.yaml"}]})");
    auto one = tavrel("run " + ws() + " --scenario One");
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_TRUE(contains(one.out, "\nOne: 1 step, 0 failed, 0 skipped;")) << one.out;
    EXPECT_FALSE(contains(one.out, "Ended at")) << one.out;
}

}  // namespace
