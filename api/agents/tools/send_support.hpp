#pragma once
// What the tools that send for an agent share: the request an agent names ("path", "request",
// "folder"), the user's approval of the hosts it reaches or of the program it starts (with the
// context the work then runs in), the redactor of what goes back, and the app events that show
// the agent's work.
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/agents/approval.hpp"
#include "api/agents/tool.hpp"
#include "api/agents/tools/request_from_args.hpp"
#include "api/session/context.hpp"
#include "api/session/redaction.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents::tools {

// The path, when it names a request file of the workspace that reads.
std::optional<std::string> saved_request_path(const workspace::Workspace& ws, const std::optional<std::string>& path);

// The one host question (`approve_request_hosts` of confirm.hpp: none asked when the traffic
// setting or the session lets the hosts through; an answer "for this session" is remembered in the
// session) with the context the work then runs in (host_approval.hpp).
core::Task<std::expected<session::AgentContext, ToolError>> approve_request_hosts(std::shared_ptr<session::Core> api,
                                                                                  std::vector<std::string> hosts,
                                                                                  std::string action,
                                                                                  const ToolCall& call);

// The approval of an agent's MCP request: its hosts when it talks HTTP; the program (command,
// folder and every environment entry, values redacted, never capped) when it starts one. An
// approved program start runs under a hook that refuses every host, with the fingerprint of the
// approved program in the context, so a script or variable cannot swap the program afterwards.
core::Task<std::expected<session::AgentContext, ToolError>> approve_mcp_request(
    std::shared_ptr<session::Core> api, const ToolCall& call, const workspace::Workspace& ws,
    const workspace::Request& request, const std::optional<std::string>& path, std::string title);

// The lines that show the scripts of `req` the agent wrote or changed in this call: for a saved
// request the scripts that differ from the stored ones, for an unsaved one every script that is
// not blank. "Pre-request script:", "Post-response script:", "Message script {name}:", each
// followed by the whole text as one line. Empty: only the user's own scripts run.
std::vector<std::string> agent_script_lines(const workspace::Request& request, const workspace::Request* stored);
inline std::vector<std::string> agent_script_lines(const ToolRequest& req) {
    return agent_script_lines(req.request, req.stored ? &*req.stored : nullptr);
}

// Before scripts an agent wrote run with the user's variables and secrets: asked every time,
// whatever the settings and the session allow (a script can read every secret and set any value),
// with every line shown (the window trims long texts behind a "show all") and nothing granted for
// later. `action` names the send ("Send GET …"). Success, or the question's tool error.
core::Task<std::expected<void, ToolError>> approve_agent_scripts(std::shared_ptr<session::Core> api,
                                                                 const ToolCall& call, std::string action,
                                                                 std::vector<std::string> lines);

// A hook that lets exactly these hosts through (compared as text), local ones included or not;
// every other host is noted in `blocked` (the call's list) when given, so the tool can name it.
std::shared_ptr<const engine::http::HostApproval> host_list_approval(std::vector<std::string> hosts,
                                                                     session::BlockedHostsPtr blocked = nullptr);
// A hook that refuses every host.
std::shared_ptr<const engine::http::HostApproval> refuse_all_hosts();

// The redactor of a result that went out with `sent` headers, as they went on the wire (secrets
// filled in, as the send road notes them in `AgentContext::sent_headers`): every secret the user
// has (in every environment) and the values of the sensitive headers sent. Fails closed.
std::expected<session::Redactor, ToolError> output_redactor(
    session::Core& api, const std::vector<std::pair<std::string, std::string>>& sent = {});

// A failed send's tool error (`tool_error_from_send_error`) with the values of the sensitive
// headers that went out hidden as in a result: a peer that refuses a request may echo them in the
// text the error carries. Fails closed.
ToolError send_error_for_agent(session::Core& api, const ToolCall& call, ApiError error,
                               const std::vector<std::pair<std::string, std::string>>& sent);

// The question with every secret of its title, message and lines replaced (the URL as written may
// carry one); fails closed.
std::expected<ApprovalRequest, ToolError> redacted_question(session::Core& api, ApprovalRequest q);

// The payloads of the messages of a send result that went `direction` ("received" or "sent"),
// in message order: each entry of "messages" whose "direction" is exactly that text gives its
// "json" text parsed and redacted; a missing or non-text "json", or text that is not JSON, gives
// null. Entries of any other shape are skipped, never thrown at. None when the result is not an
// object or its "messages" is not a list.
std::optional<std::vector<Json>> message_payloads(const Json& result, const session::Redactor& redactor,
                                                  std::string_view direction);

// A failure to read the arguments: "Invalid arguments: …" for what `rec::from_value` reports.
inline constexpr std::string_view no_request_text = "Give path (a saved request) and/or request";

}  // namespace tavrel::api::agents::tools
