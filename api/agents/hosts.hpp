#pragma once
// The hosts an agent's request would reach, and the tool error of a send the host hook stopped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"

namespace tavrel::workspace {
struct Request;
struct Workspace;
}  // namespace tavrel::workspace
namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// The host of a URL text: lower-case, an IPv6 address without brackets, no port; none when neither
// the standard URL parser nor the HTTP URL reader finds one.
std::optional<std::string> url_host(std::string_view url);

// The hosts a request would contact, in the order found: its rendered URL, then its GraphQL
// subscription URL and its OAuth 2.0 token URL when it has them; hosts repeated back to back are
// listed once. When the request cannot be rendered, only the host of its own URL (rendered alone).
std::vector<std::string> request_target_hosts(session::Core& api, const workspace::Workspace& ws,
                                              const workspace::Request& request,
                                              const std::optional<std::string>& path);
// The hosts of a DNS request: its server (none for the system's resolver), then the name looked up.
std::vector<std::string> dns_target_hosts(session::Core& api, const workspace::Workspace& ws,
                                          const workspace::Request& request);

// A failed send as the agent sees it: stopped at an unapproved host, it names the hosts the
// session's requests were stopped at and not yet asked about, and tells the agent to send again
// (the next host question asks about them); otherwise the api error's own tool error.
ToolError tool_error_from_send_error(const ToolCall& call, ApiError error);

}  // namespace tavrel::api::agents
