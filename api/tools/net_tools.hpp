#pragma once
// The network tools of the "tools." domain: "tools.ping" and "tools.portCheck" (a start step
// that answers at once, then a background run that reports "tool" events until it ends or
// "tools.cancel" stops it), "tools.interfaces" and "tools.cancel".
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::tools {

core::Task<ApiResult> tools_ping(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> tools_port_check(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> tools_interfaces(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> tools_cancel(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::tools
