// The load-test reading tools: the saved load tests with the run in progress, and one load test
// whole. They ask nothing and change nothing.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/api.hpp"
#include "api/load/load_runs.hpp"
#include "workspace/store/load_tests_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

using LoadTestNameArgs = args::LoadTestName;

}  // namespace

core::Task<ToolOutcome> list_load_tests_tool(std::shared_ptr<Api> api, ToolCall call) {
    if (auto args = read_tool_args<NoToolArgs>(std::move(call.arguments), "list_load_tests"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto tests = workspace::list_load_tests(*ws);
    const auto status = api->load_runs().status_snapshot();

    Json list = Json::array();
    for (const auto& t : tests) list.push_back(t.to_json());
    Json running = nullptr;
    if (status) {
        running = Json::object();
        running["name"] = status->name;
        running["runId"] = status->run_id;
        running["plannedMs"] = status->planned_ms;
    }
    Json value = Json::object();
    value["loadTests"] = std::move(list);
    value["running"] = std::move(running);
    co_return ToolOutput{plural(tests.size(), "load test"), std::move(value), std::nullopt};
}

core::Task<ToolOutcome> read_load_test_tool(std::shared_ptr<Api> api, ToolCall call) {
    auto args = read_tool_args<LoadTestNameArgs>(std::move(call.arguments), "read_load_test");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_load_test(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    Json value = Json::object();
    value["id"] = found->id;
    value["test"] = rec::to_value(found->load_test);
    co_return ToolOutput{args->name, std::move(value), session::OpenTarget{session::TargetLoadTest{found->id}}};
}

}  // namespace tavrel::api::agents::tools
