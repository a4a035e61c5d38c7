#pragma once
// The "agent" domain of the front end: "agent.state" (sessions, activity, open questions),
// "agent.answer" (the user's answer to a question) and "agent.disconnect" (one session or all).
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api {

core::Task<ApiResult> dispatch_agent(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api
