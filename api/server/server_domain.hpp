#pragma once
// The "server" domain: saved server definitions of the open workspace (list, read, create, save,
// duplicate, reorder, delete), running servers (start, autoStart, stop, stopAll, running, update)
// and the traffic of one run (log, clearLog, send, disconnect).
#include <memory>
#include <string>

#include "api/api.hpp"
#include "core/task.hpp"

namespace tavrel::api::server {

core::Task<ApiResult> dispatch_server(std::shared_ptr<Api> api, std::string method, Json params);

// The same methods for an AI agent: "server.create", "server.save" and "server.start" leave no
// trusted-servers record, so a server an agent made or changed never starts on its own.
core::Task<ApiResult> agent_server(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::server
