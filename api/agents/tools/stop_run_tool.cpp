// stop_collection_run: the collection or scenario run in progress stopped through "runner.stop",
// as the front end's Stop does.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/run_lookups.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/run_results.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/session/core.hpp"
#include "api/params/runner.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"

namespace tavrel::api::agents::tools {

namespace {

using StopRunArgs = args::StopRun;

}  // namespace

core::Task<ToolOutcome> stop_collection_run_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<StopRunArgs>(std::move(call.arguments), "stop_collection_run");
    if (!args) co_return std::unexpected(std::move(args.error()));
    // The task is named before it is awaited: g++ 12 frees temporaries made inside an await twice.
    auto params = rec::to_value(params::RunnerStopParams{args->run_id});
    auto stopping = rpc(api, std::string("runner.stop"), std::move(params),
                        session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    auto stopped = co_await std::move(stopping);
    if (!stopped) co_return std::unexpected(ToolError::from_api_error(std::move(stopped.error())));
    co_return ToolOutput{"Stopped", rec::to_value(StoppedRun{args->run_id}), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
