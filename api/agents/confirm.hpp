#pragma once
// The two questions that stand between an agent tool and the user's collection or the network.
// `confirm_collection_change` asks before a tool changes the collection (or writes a file), unless
// the settings' "changes" is "allow" or the user allowed changes for this session.
// `approve_request_hosts` asks about the hosts a tool is about to contact that the traffic setting
// does not let through ("askOutside" passes the hosts of this computer and the local network,
// policy.hpp) and gives the hook every send, download and redirect of the call goes through.
// Host lines are never capped: a host the user did not see is not granted.
// Both read a fresh settings snapshot each call; no lock is held while the user is asked.
#include "core/expected.hpp"
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/session/context.hpp"
#include "core/task.hpp"
#include "engine/http/options.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

using HostHook = std::shared_ptr<const engine::http::HostApproval>;

// Success once the change may be made; the ToolError of `ask_user_approval` otherwise, to be
// returned unchanged. `items`: one line per thing that will change (capped at 30 lines). The
// question is `confirm_change`'s (collection_change.hpp), shown redacted.
core::Task<std::expected<void, ToolError>> confirm_collection_change(std::shared_ptr<session::Core> api,
                                                                     const ToolCall& call, std::string question,
                                                                     std::vector<std::string> items);

// The hook for this call's network work (never null): hosts of this computer pass unless traffic
// is "ask", hosts approved now or for the session pass, any other host is refused and noted in
// the session's blocked hosts. `hosts` are asked about together with the hosts the session's
// requests were stopped at since its last question. `action` + "?" is the title.
core::Task<std::expected<HostHook, ToolError>> approve_request_hosts(std::shared_ptr<session::Core> api,
                                                                     const ToolCall& call, std::string action,
                                                                     std::vector<std::string> hosts);

// A hook that lets through exactly the hosts of `hosts` (byte-exact), local ones included or not;
// every other host is noted in `blocked` (a call's list) when given, so the tool can name it.
HostHook host_set_approval(std::set<std::string> hosts, session::BlockedHostsPtr blocked = nullptr);
// The hosts such a hook lets through; none for any other hook (a session's, a refusing one).
const std::set<std::string>* listed_hosts(const engine::http::HostApproval& hook);

}  // namespace tavrel::api::agents
