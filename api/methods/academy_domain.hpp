#pragma once
// The "academy" domain: the course's rpc methods. Reading a method's parameters, running its
// work (progress work on the blocking pool) and writing its result. No method needs an open
// workspace, and none is observed for a running lab.
#include <memory>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace tavrel::api::academy {

core::Task<ApiResult> dispatch_academy(std::shared_ptr<Api> api, std::string method, Json params);

// The rpc methods that only read, never observed for a running lab (whole names): the method
// table's, and two names that no domain serves.
bool is_read_only_method(std::string_view method);

}  // namespace tavrel::api::academy
