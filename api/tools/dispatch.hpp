#pragma once
// The "tools." methods: the network tools ("tools.ping", "tools.portCheck", "tools.interfaces",
// "tools.cancel"; net_tools.hpp) and the text tools ("tools.jsonDiff", "tools.regexTest"), which
// run on the blocking pool. A name this dispatcher does not know answers the unknown-method error. Beside them,
// "response.filter" (a kept response or a text narrowed with a JSON path or a jq program).
#include <memory>
#include <span>
#include <string>

#include "api/api.hpp"
#include "api/domain/route.hpp"

namespace tavrel::api::tools {

core::Task<ApiResult> dispatch_tools(std::shared_ptr<Api> api, std::string method, Json params);
std::span<const Route> filter_routes();

}  // namespace tavrel::api::tools
