#pragma once
// The rpc entry inside an agent's work, the one door from an agent's tool body to the commands of
// the application: only the methods agent tools call are served (any other answers "'<method>' is
// not available to AI agents"), and network work asks the context's hook.
#include <memory>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/session/context.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::api::agents {

core::Task<ApiResult> rpc(std::shared_ptr<Api> api, std::string method, Json params, session::AgentContext context);

bool served_to_agents(std::string_view method);
ApiError not_available(std::string_view method);

}  // namespace tavrel::api::agents
