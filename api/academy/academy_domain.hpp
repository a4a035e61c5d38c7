#pragma once
// The "academy" domain: the course's rpc methods. Reading a method's parameters, running its
// work (progress work on the blocking pool) and writing its result. No method needs an open
// workspace, and none is observed for a running lab.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::academy {

core::Task<ApiResult> dispatch_academy(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::academy
