#pragma once
// The rpc domains "ws" and "socket": open a live connection for a saved request, send on it,
// close it, and start or stop sending a saved message at an interval. Events of open connections
// reach the front end as "ws" and "socket" events, not through these methods.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::live {

core::Task<ApiResult> dispatch_ws(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> dispatch_socket(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::live
