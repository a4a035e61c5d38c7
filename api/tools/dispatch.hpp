#pragma once
// The "tools." methods: the text tools ("tools.jsonDiff", "tools.regexTest") run on the blocking
// pool. A name this dispatcher does not know answers the unknown-method error.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::tools {

core::Task<ApiResult> dispatch_tools(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::tools
