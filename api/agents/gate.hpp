#pragma once
// The rpc entry inside an agent's work, the one door from an agent's tool body to the commands of
// the application (tool bodies hold the session core, api/session/core.hpp, and reach the rpc
// methods only here): only the methods agent tools call are served (any other answers "'<method>' is
// not available to AI agents"), and network work asks the context's hook.
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/params/dns.hpp"
#include "api/params/grpc.hpp"
#include "api/params/send.hpp"
#include "api/results/grpc.hpp"
#include "api/results/send.hpp"
#include "api/session/context.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/dns/result.hpp"
#include "servers/core/traffic.hpp"
#include "servers/records/results.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// `core` is the application object's session core (the one the agent link was given).
core::Task<ApiResult> rpc(std::shared_ptr<session::Core> core, std::string method, Json params,
                          session::AgentContext context);
// "http.send" through the same door, its parameters and its result handed over as the records
// they are: neither is written out as JSON to be read back. The send reads `params` where they are
// (the caller keeps them until it completes), is given the context in them, and moves their
// request into its history row.
core::Task<std::expected<results::SendResult, ApiError>> rpc_http_send(std::shared_ptr<session::Core> core,
                                                                       params::SendParams& params,
                                                                       session::AgentContext context);
// "dns.query" and "grpc.invoke" through the same door, their parameters and their answers
// handed over as the records they are.
core::Task<std::expected<engine::dns::DnsQueryResult, ApiError>> rpc_dns_query(std::shared_ptr<session::Core> core,
                                                                               params::DnsQueryParams params,
                                                                               session::AgentContext context);
core::Task<std::expected<results::GrpcInvokeResult, ApiError>> rpc_grpc_invoke(std::shared_ptr<session::Core> core,
                                                                               params::GrpcInvokeParams params,
                                                                               session::AgentContext context);

// What the server tools and their questions read of the running servers, which no method serves
// in this form: the runs as the window lists them, and the definition a run serves now (none
// when no such run is registered).
std::vector<servers::records::RunningServer> running_servers(session::Core& core);
std::optional<workspace::Server> running_server_definition(session::Core& core, const std::string& run_id);
// A copy of a run's traffic log as "server.log" gives it, read in place (no waiting); none when
// no running server has the run id.
std::optional<std::vector<servers::TrafficEntry>> server_traffic_log(session::Core& core, const std::string& run_id);

bool served_to_agents(std::string_view method);
ApiError not_available(std::string_view method);

}  // namespace tavrel::api::agents
