// The load-test reading tools: the saved load tests with the run in progress, and one load test
// whole. They ask nothing and change nothing.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/session/load_runs.hpp"
#include "workspace/store/load_tests_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

using LoadTestNameArgs = args::LoadTestName;

// The load run in progress, as list_load_tests shows it.
struct RunningLoadTest {
    std::string name;
    std::string run_id;
    std::uint64_t planned_ms = 0;

    static constexpr std::string_view record_name = "running load test";
    static constexpr auto fields() {
        using R = RunningLoadTest;
        return std::tuple{rec::field("name", &R::name), rec::field("runId", &R::run_id),
                          rec::field("plannedMs", &R::planned_ms)};
    }
    bool operator==(const RunningLoadTest&) const = default;
};

// What list_load_tests answers; "running" is null when no load test runs.
struct LoadTestList {
    std::vector<workspace::LoadTestNode> load_tests;
    std::optional<RunningLoadTest> running;

    static constexpr std::string_view record_name = "list_load_tests result";
    static constexpr auto fields() {
        return std::tuple{rec::field("loadTests", &LoadTestList::load_tests),
                          rec::field("running", &LoadTestList::running)};
    }
    bool operator==(const LoadTestList&) const = default;
};

// What read_load_test answers: the test under its id.
struct LoadTestRead {
    std::string id;
    workspace::LoadTest test;

    static constexpr std::string_view record_name = "read_load_test result";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &LoadTestRead::id), rec::field("test", &LoadTestRead::test)};
    }
};

}  // namespace

core::Task<ToolOutcome> list_load_tests_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "list_load_tests"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    LoadTestList value;
    value.load_tests = ws->list_load_tests();
    if (const auto status = api->load_runs().status_snapshot())
        value.running = RunningLoadTest{status->name, status->run_id, status->planned_ms};
    co_return ToolOutput{plural(value.load_tests.size(), "load test"), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> read_load_test_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<LoadTestNameArgs>(std::move(call.arguments), "read_load_test");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_load_test(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const LoadTestRead value{found->id, found->load_test};
    co_return ToolOutput{args->name, rec::to_value(value), session::OpenTarget{session::TargetLoadTest{found->id}}};
}

}  // namespace tavrel::api::agents::tools
