#pragma once
// The one word the request tools use for what a request does: the kind's name for requests that
// are not HTTP, "GraphQL" for an HTTP request with a GraphQL body, else its method as saved.
#include <string>

#include "workspace/model/request.hpp"

namespace tavrel::api::agents {

std::string request_method_label(const workspace::Request& request);

}  // namespace tavrel::api::agents
