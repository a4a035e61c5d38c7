#pragma once
// Which rpc methods agent work may call (`rpc` with an agent context, api/api.hpp). Every other
// method answers "'<method>' is not available to AI agents".
#include <string_view>

#include "api/error.hpp"

namespace tavrel::api::agents {

bool served_to_agents(std::string_view method);
ApiError not_available(std::string_view method);

}  // namespace tavrel::api::agents
