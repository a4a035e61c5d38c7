#include "api/agents/tools/send_support.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/host_approval.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/mcp_approval.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/request_args.hpp"
#include "api/session/core.hpp"
#include "api/events/event.hpp"
#include "api/send/mcp_programs.hpp"
#include "api/send/resolve.hpp"
#include "api/session/agents.hpp"
#include "core/text/trim.hpp"
#include "workspace/render/query_param.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/trusted_programs.hpp"

namespace tavrel::api::agents::tools {

std::optional<std::string> saved_request_path(const workspace::Workspace& ws, const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto file = workspace::resolve_request_file(ws, *path);
    if (!file || !workspace::read_request_file(*file)) return std::nullopt;
    return path;
}

core::Task<std::expected<session::AgentContext, ToolError>> approve_request_hosts(std::shared_ptr<session::Core> api,
                                                                                  std::vector<std::string> hosts,
                                                                                  std::string action,
                                                                                  const ToolCall& call) {
    auto asking = approve_hosts(std::move(api), call, std::move(hosts), std::move(action));
    co_return co_await std::move(asking);
}

core::Task<std::expected<session::AgentContext, ToolError>> approve_mcp_request(
    std::shared_ptr<session::Core> api, const ToolCall& call, const workspace::Workspace& ws,
    const workspace::Request& request, const std::optional<std::string>& path, std::string title) {
    auto asking = agents::approve_mcp_request(api, call, ws, path, request, std::move(title));
    auto approval = co_await std::move(asking);
    if (!approval) co_return std::unexpected(std::move(approval.error()));
    auto ctx = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    ctx.host_hook = std::move(approval->hook);
    ctx.approved_program = std::move(approval->fingerprint);
    co_return ctx;
}

std::vector<std::string> agent_script_lines(const workspace::Request& request, const workspace::Request* stored) {
    std::vector<std::string> lines;
    auto script = [&](std::string_view label, const std::string& text, const std::string* before) {
        if (text::trim(text).empty() || (before && *before == text)) return;
        lines.push_back(std::string(label));
        lines.push_back(text);
    };
    const auto& r = request;
    script("Pre-request script:", r.scripts.pre_request, stored ? &stored->scripts.pre_request : nullptr);
    script("Post-response script:", r.scripts.post_response, stored ? &stored->scripts.post_response : nullptr);
    // Message scripts run on what a live connection receives: the same holds for them.
    auto messages = [&](const std::vector<workspace::MessageScript>& now,
                        const std::vector<workspace::MessageScript>* was) {
        for (const auto& m : now) {
            if (text::trim(m.script).empty()) continue;
            if (was && std::any_of(was->begin(), was->end(), [&](const auto& w) { return w.script == m.script; }))
                continue;
            lines.push_back(m.name.empty() ? std::string("Message script:")
                                           : fmt::format("Message script {}:", m.name));
            lines.push_back(m.script);
        }
    };
    messages(r.websocket.on_message, stored ? &stored->websocket.on_message : nullptr);
    messages(r.socketio.on_message, stored ? &stored->socketio.on_message : nullptr);
    return lines;
}

core::Task<std::expected<void, ToolError>> approve_agent_scripts(std::shared_ptr<session::Core> api,
                                                                 const ToolCall& call, std::string action,
                                                                 std::vector<std::string> lines) {
    ApprovalRequest q;
    q.kind = session::ConfirmKind::change;
    q.title = fmt::format("{} with a script the agent wrote?", action);
    q.message =
        fmt::format("{} wrote this script. It runs with your variables and secrets, and the values it sets are saved:",
                    call.session ? call.session->client : "An agent");
    q.items = std::move(lines);  // never capped: a line left out would run unseen
    q.confirm_label = "Run script";
    q.session_option = false;
    q.danger = false;
    auto shown = redacted_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto answer = co_await ask_user_approval(api, std::move(*shown), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::expected<void, ToolError>{};
}

std::shared_ptr<const engine::http::HostApproval> host_list_approval(std::vector<std::string> hosts,
                                                                     session::BlockedHostsPtr blocked) {
    return host_set_approval(std::set<std::string>(hosts.begin(), hosts.end()), std::move(blocked));
}

std::shared_ptr<const engine::http::HostApproval> refuse_all_hosts() { return host_set_approval({}); }

std::expected<session::Redactor, ToolError> output_redactor(
    session::Core& api, const std::vector<std::pair<std::string, std::string>>& sent) {
    auto list = gather_agent_redactions(api);
    if (!list) return std::unexpected(std::move(list.error()));
    session::add_header_redactions(*list, sent);
    return session::Redactor(std::move(*list));
}

ToolError send_error_for_agent(session::Core& api, const ToolCall& call, ApiError error,
                               const std::vector<std::pair<std::string, std::string>>& sent) {
    auto out = tool_error_from_send_error(call, std::move(error));
    auto redactor = output_redactor(api, sent);
    if (!redactor) return std::move(redactor.error());
    out.message = redactor->redact_text(out.message);
    return out;
}

std::expected<ApprovalRequest, ToolError> redacted_question(session::Core& api, ApprovalRequest q) {
    return redact_question(api, std::move(q));
}

std::optional<std::vector<Json>> message_payloads(const Json& result, const session::Redactor& redactor,
                                                  std::string_view direction) {
    if (!result.is_object()) return std::nullopt;
    const auto messages = result.find("messages");
    if (messages == result.end() || !messages->is_array()) return std::nullopt;
    std::vector<Json> out;
    for (const auto& m : *messages) {
        if (!m.is_object()) continue;
        const auto dir = m.find("direction");
        if (dir == m.end() || !dir->is_string() || dir->get_ref<const std::string&>() != direction) continue;
        const auto text = m.find("json");
        Json payload = nullptr;
        if (text != m.end() && text->is_string()) {
            payload = Json::parse(text->get_ref<const std::string&>(), nullptr, false);
            if (payload.is_discarded()) payload = nullptr;
        }
        out.push_back(redactor.redact_json(payload));
    }
    return out;
}

}  // namespace tavrel::api::agents::tools
