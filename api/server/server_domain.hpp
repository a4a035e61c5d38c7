#pragma once
// The "server" domain: saved server definitions of the open workspace (list, read, create, save,
// duplicate, reorder, delete), running servers (start, autoStart, stop, stopAll, running, update)
// and the traffic of one run (log, clearLog, send, disconnect).
#include "core/expected.hpp"
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::api::server {

// The handler of "server.log": a copy of every entry of the run's traffic log, oldest first, taken
// under the registry's lock and the log's; "The server is not running" when no run has the id.
std::expected<std::vector<servers::TrafficEntry>, ApiError> server_traffic_log(Api& api, const std::string& run_id);

core::Task<ApiResult> dispatch_server(std::shared_ptr<Api> api, std::string method, Json params);

// The same methods for an AI agent: "server.create", "server.save" and "server.start" leave no
// trusted-servers record, so a server an agent made or changed never starts on its own. Every
// host a server started for the agent forwards traffic to (a relay's target, a DNS upstream, a
// fallback proxy) must pass `host_hook` first, as must a new one that "server.update" brings; the
// fallback proxy puts each request's host to it again.
core::Task<ApiResult> agent_server(std::shared_ptr<Api> api, std::string method, Json params,
                                   std::shared_ptr<const engine::http::HostApproval> host_hook);

}  // namespace tavrel::api::server
