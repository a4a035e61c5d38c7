#include "api/agents/tools/send_support.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/request_args.hpp"
#include "api/agents/session.hpp"
#include "api/api.hpp"
#include "api/events/event.hpp"
#include "api/mcp/programs.hpp"
#include "api/send/resolve.hpp"
#include "core/text/trim.hpp"
#include "workspace/render/query_param.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/trusted_programs.hpp"

namespace tavrel::api::agents::tools {

namespace {

// Lets through what the traffic setting passes without a question, what this work was approved
// for and what the session approved; notes every other host as blocked, so the tool can name it.
class PolicyHostHook final : public engine::http::HostApproval {
public:
    PolicyHostHook(std::shared_ptr<AgentSession> session, workspace::FileAccessPolicy traffic,
                   std::vector<std::string> approved)
        : session_(std::move(session)), traffic_(traffic), approved_(std::move(approved)) {}

    bool allows_host(std::string_view host) const override {
        if (std::find(approved_.begin(), approved_.end(), host) != approved_.end()) return true;
        if (!host_needs_question(traffic_, host)) return true;
        if (!session_) return false;
        std::lock_guard lock(session_->grants_mu);
        const std::string h(host);
        if (session_->grants.approved_hosts.contains(h)) return true;
        session_->grants.blocked_hosts.insert(h);
        return false;
    }

private:
    std::shared_ptr<AgentSession> session_;
    workspace::FileAccessPolicy traffic_;
    std::vector<std::string> approved_;
};

// Exactly the listed hosts; with a session, every other host is noted as blocked there.
class ListHostHook final : public engine::http::HostApproval {
public:
    explicit ListHostHook(std::vector<std::string> hosts, std::shared_ptr<AgentSession> session = nullptr)
        : hosts_(std::move(hosts)), session_(std::move(session)) {}
    bool allows_host(std::string_view host) const override {
        if (std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end()) return true;
        if (session_) {
            std::lock_guard lock(session_->grants_mu);
            session_->grants.blocked_hosts.insert(std::string(host));
        }
        return false;
    }

private:
    std::vector<std::string> hosts_;
    std::shared_ptr<AgentSession> session_;
};

// Unknown keys of a tracked read, refused by name.
std::optional<std::string> unknown_fields(std::string_view place, const rec::Warnings& warnings) {
    if (warnings.empty()) return std::nullopt;
    std::string keys;
    for (const auto& e : warnings.entries()) {
        if (!keys.empty()) keys += ", ";
        keys += fmt::format("`{}`", rec::shown_path(e));
    }
    return fmt::format("{}: unknown field{} {}. Nothing was saved; the tool's input schema lists every field.", place,
                       warnings.total() == 1 ? "" : "s", keys);
}

// The agent's request object as the request reader takes it: its prepared parts and the query
// rows put on the URL.
std::expected<Json, std::string> prepared_request(const Json& value, const std::string& base_url, Json* url_out) {
    auto args = apply_request_args(value);
    if (!args) return std::unexpected(std::move(args.error()));
    if (args->query) {
        std::string url = args->object.contains("url") && args->object["url"].is_string()
                              ? args->object["url"].get<std::string>()
                              : base_url;
        for (const auto& row : *args->query)
            if (row.enabled) url = workspace::render::url_with_query_param(url, row.key, row.value);
        *url_out = url;
    }
    return std::move(args->object);
}

std::expected<workspace::Request, ToolError> read_request(Json value) {
    rec::Warnings warnings;
    auto read = workspace::Request::from_value_tracked(std::move(value), rec::root_path, warnings);
    if (auto unknown = unknown_fields("request", warnings)) return std::unexpected(ToolError::invalid(*unknown));
    if (!read) return std::unexpected(ToolError::invalid(fmt::format("request: {}", read.error().message)));
    return std::move(*read);
}

bool is_text(const Json& args, std::string_view key) {
    return args.is_object() && args.contains(key) && args[std::string(key)].is_string();
}

}  // namespace

std::expected<ToolRequest, ToolError> request_from_tool_args(const workspace::Workspace& ws, const Json& args) {
    const bool has_path = is_text(args, "path") && !text::trim(args["path"].get_ref<const std::string&>()).empty();
    const bool has_request = args.is_object() && args.contains("request") && !args["request"].is_null();
    if (has_path) {
        const std::string path(text::trim(args["path"].get_ref<const std::string&>()));
        auto file = workspace::resolve_request_file(ws, path);
        if (!file) return std::unexpected(ToolError::from_api_error(ApiError::from_workspace_error(file.error())));
        auto saved = workspace::read_request_file(*file);
        if (!saved) return std::unexpected(ToolError::from_api_error(ApiError::from_workspace_error(saved.error())));
        if (!has_request) return ToolRequest{std::move(*saved), path};
        if (!args["request"].is_object()) return std::unexpected(ToolError::invalid("request: expected an object"));
        Json merged = saved->to_value();
        Json url = nullptr;
        auto changes = prepared_request(args["request"], saved->url, &url);
        if (!changes) return std::unexpected(ToolError::invalid(fmt::format("request: {}", changes.error())));
        for (auto it = changes->begin(); it != changes->end(); ++it) merged[it.key()] = it.value();
        if (!url.is_null()) merged["url"] = url;
        auto request = read_request(std::move(merged));
        if (!request) return std::unexpected(std::move(request.error()));
        return ToolRequest{std::move(*request), path};
    }
    if (!has_request) return std::unexpected(ToolError::invalid(std::string(no_request_text)));
    if (!args["request"].is_object()) return std::unexpected(ToolError::invalid("request: expected an object"));
    Json url = nullptr;
    auto prepared = prepared_request(args["request"], "", &url);
    if (!prepared) return std::unexpected(ToolError::invalid(fmt::format("request: {}", prepared.error())));
    if (!url.is_null()) (*prepared)["url"] = url;
    if (!prepared->contains("name")) (*prepared)["name"] = "";
    auto request = read_request(std::move(*prepared));
    if (!request) return std::unexpected(std::move(request.error()));
    if (text::trim(request->name).empty()) request->name = "Untitled";
    std::optional<std::string> path;
    if (is_text(args, "folder")) {
        std::string folder(text::trim(args["folder"].get_ref<const std::string&>()));
        while (!folder.empty() && folder.front() == '/') folder.erase(folder.begin());
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        if (!folder.empty()) path = fmt::format("{}/{}", folder, request->name);
    }
    return ToolRequest{std::move(*request), std::move(path)};
}

std::optional<std::string> saved_request_path(const workspace::Workspace& ws, const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    auto file = workspace::resolve_request_file(ws, *path);
    if (!file || !workspace::read_request_file(*file)) return std::nullopt;
    return path;
}

core::Task<std::expected<AgentContext, ToolError>> approve_request_hosts(std::shared_ptr<Api> api,
                                                                         std::vector<std::string> hosts,
                                                                         std::string action, const ToolCall& call) {
    const auto policy = agent_policy(api->settings_snapshot());
    std::vector<std::string> ask;
    for (const auto& h : hosts) {
        if (!host_needs_question(policy.traffic, h)) continue;
        if (call.session && call.session->grants_copy().approved_hosts.contains(h)) continue;
        if (std::find(ask.begin(), ask.end(), h) == ask.end()) ask.push_back(h);
    }
    if (!ask.empty()) {
        ApprovalRequest q;
        q.kind = ConfirmKind::traffic;
        q.title = action + "?";
        q.message = fmt::format("{} wants to send requests to:", call.session ? call.session->client : "An agent");
        q.items = cap_items(ask);
        q.confirm_label = "Send";
        q.session_option = true;
        auto shown = redacted_question(*api, std::move(q));
        if (!shown) co_return std::unexpected(std::move(shown.error()));
        auto answer = co_await ask_user_approval(api, std::move(*shown), call);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        if (call.session) {
            std::lock_guard lock(call.session->grants_mu);
            for (const auto& h : ask) {
                call.session->grants.approved_hosts.insert(h);
                call.session->grants.blocked_hosts.erase(h);
            }
        }
    }
    auto ctx = AgentContext::for_call(call.session, call.cancel);
    ctx.host_hook = std::make_shared<PolicyHostHook>(call.session, policy.traffic, std::move(hosts));
    co_return ctx;
}

core::Task<std::expected<AgentContext, ToolError>> approve_mcp_request(std::shared_ptr<Api> api, const ToolCall& call,
                                                                       const workspace::Workspace& ws,
                                                                       const workspace::Request& request,
                                                                       const std::optional<std::string>& path,
                                                                       std::string title) {
    auto scope = send::send_scope(*api, ws);
    auto filled = ws;
    filled.meta = scope.meta;
    auto rendered = send::render_saved_request(filled, false, scope.context, request, path);
    if (!rendered) co_return std::unexpected(ToolError::from_api_error(std::move(rendered.error())));
    const std::string command(text::trim(rendered->url));
    if (!mcp::starts_program(request.mcp.transport, command)) {
        auto hosts = request_target_hosts(*api, ws, request, path);
        auto approved = co_await approve_request_hosts(api, std::move(hosts), std::move(title), call);
        co_return approved;
    }

    auto redactor = output_redactor(*api);
    if (!redactor) co_return std::unexpected(std::move(redactor.error()));
    workspace::McpOptions seen = request.mcp;
    if (rendered->mcp) {
        seen.env.clear();
        for (const auto& h : rendered->mcp->env) seen.env.push_back(workspace::KeyValue{h.name, h.value});
    }
    // Every line is shown: an environment entry past any cap (LD_PRELOAD, PATH) would start unseen.
    std::vector<std::string> lines;
    lines.push_back("Command: " + redactor->redact_text(command));
    lines.push_back("In: " + request.mcp.cwd);
    for (const auto& e : seen.env) lines.push_back(fmt::format("Environment: {}={}", e.key, redactor->redact_text(e.value)));

    ApprovalRequest q;
    q.kind = ConfirmKind::program;
    q.title = title + "?";
    q.message = fmt::format(
        "{} wants to start this program on your computer (an MCP server). Allow it only if you know what it does:",
        call.session ? call.session->client : "An agent");
    q.items = std::move(lines);
    q.confirm_label = "Start program";
    q.danger = true;
    auto shown = redacted_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto answer = co_await ask_user_approval(api, std::move(*shown), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto ctx = AgentContext::for_call(call.session, call.cancel);
    // The user allowed a program, not network access: every host is refused and named.
    ctx.host_hook = std::make_shared<ListHostHook>(std::vector<std::string>{}, call.session);
    ctx.approved_program = workspace::program_fingerprint(command, seen);
    co_return ctx;
}

std::shared_ptr<const engine::http::HostApproval> host_list_approval(std::vector<std::string> hosts) {
    return std::make_shared<ListHostHook>(std::move(hosts));
}

std::shared_ptr<const engine::http::HostApproval> refuse_all_hosts() {
    return std::make_shared<ListHostHook>(std::vector<std::string>{});
}

core::Task<std::expected<void, ToolError>> confirm_collection_change(std::shared_ptr<Api> api, std::string title,
                                                                     std::vector<std::string> items,
                                                                     const ToolCall& call) {
    if (agent_policy(api->settings_snapshot()).changes == workspace::AgentPermission::allow) co_return std::expected<void, ToolError>{};
    if (call.session && call.session->grants_copy().changes_allowed) co_return std::expected<void, ToolError>{};
    ApprovalRequest q;
    q.kind = ConfirmKind::change;
    q.title = std::move(title);
    q.message = fmt::format("{} wants to change your collection:", call.session ? call.session->client : "An agent");
    q.items = cap_items(std::move(items));
    q.confirm_label = "Allow";
    q.session_option = true;
    auto shown = redacted_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto answer = co_await ask_user_approval(api, std::move(*shown), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (*answer && call.session) {
        std::lock_guard lock(call.session->grants_mu);
        call.session->grants.changes_allowed = true;
    }
    co_return std::expected<void, ToolError>{};
}

std::expected<Redactor, ToolError> output_redactor(Api& api, const std::vector<std::pair<std::string, std::string>>& sent) {
    auto list = gather_agent_redactions(api);
    if (!list) return std::unexpected(std::move(list.error()));
    add_header_redactions(*list, sent);
    return Redactor(std::move(*list));
}

std::expected<ApprovalRequest, ToolError> redacted_question(Api& api, ApprovalRequest q) {
    auto r = output_redactor(api);
    if (!r) return std::unexpected(std::move(r.error()));
    q.title = r->redact_text(q.title);
    q.message = r->redact_text(q.message);
    for (auto& line : q.items) line = r->redact_text(line);
    return q;
}

void emit_agent_event_json(Api& api, Json inner) {
    Json event = Json::object();
    event["type"] = "agent";
    event["event"] = std::move(inner);
    api.events().emit(std::move(event));
}

}  // namespace tavrel::api::agents::tools
