#pragma once
// The responses the application still holds for recent history rows: "tools.recentResponses"
// lists those of the open workspace's newest 200 rows that kept a text, "tools.recentResponse"
// gives one's text.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::tools {

core::Task<ApiResult> tools_recent_responses(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> tools_recent_response(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::tools
