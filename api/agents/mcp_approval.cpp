#include "api/agents/mcp_approval.hpp"

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/hosts.hpp"
#include "api/session/core.hpp"
#include "api/send/mcp_programs.hpp"
#include "api/send/resolve.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/trusted_programs.hpp"

namespace tavrel::api::agents {

core::Task<std::expected<void, ToolError>> ask_program_start(std::shared_ptr<session::Core> api, const ToolCall& call,
                                                             std::string title, std::string command,
                                                             workspace::render::McpCall program) {
    // The folder line stands even when the program starts in the workspace folder (an empty one).
    std::vector<std::string> lines{fmt::format("Command: {}", command), fmt::format("In: {}", program.cwd.string())};
    for (const auto& h : program.env) lines.push_back(fmt::format("Environment: {}={}", h.name, h.value));
    ApprovalRequest question;
    question.kind = session::ConfirmKind::program;
    question.title = std::move(title) + "?";
    question.message = fmt::format(
        "{} wants to start this program on your computer (an MCP server). Allow it only if you know what it does:",
        call.session ? call.session->client : "An agent");
    question.items = std::move(lines);  // never capped
    question.confirm_label = "Start program";
    question.session_option = false;
    question.danger = true;
    auto shown = redact_question(*api, std::move(question));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto asking = ask_user_approval(api, std::move(*shown), call);
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::expected<void, ToolError>{};
}

core::Task<std::expected<McpApproval, ToolError>> approve_mcp_request(std::shared_ptr<session::Core> api,
                                                                      const ToolCall& call, workspace::Workspace ws,
                                                                      std::optional<std::string> path,
                                                                      workspace::Request request, std::string label) {
    auto scope = send::send_scope(*api, ws);
    auto filled = ws;
    filled.meta = scope.meta;
    // An agent's work reads no file outside the workspace folder, whatever the user allows their own.
    auto rendered = send::render_saved_request(filled, false, scope.context, request, path);
    if (!rendered) co_return std::unexpected(ToolError::from_api_error(std::move(rendered.error())));
    const std::string command(text::trim(rendered->url));
    if (!send::starts_program(request.mcp.transport, command)) {
        auto hosts = request_target_hosts(*api, ws, request, path);
        auto asking = approve_request_hosts(api, call, std::move(label), std::move(hosts));
        auto hook = co_await std::move(asking);
        if (!hook) co_return std::unexpected(std::move(hook.error()));
        co_return McpApproval{std::move(*hook), std::nullopt};
    }

    // The program as it will start: the rendered environment, the request's folder.
    const auto seen = send::program_options(request.mcp, rendered->mcp ? &*rendered->mcp : nullptr);
    workspace::render::McpCall program;
    if (rendered->mcp) {
        program = *rendered->mcp;
    } else {
        program.cwd = request.mcp.cwd;
        for (const auto& e : seen.env) program.env.push_back({e.key, e.value});
    }
    auto asking = ask_program_start(api, call, std::move(label), command, std::move(program));
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // The user allowed a program, not network access: every host is refused and named.
    co_return McpApproval{host_set_approval({}, call.blocked), workspace::program_fingerprint(command, seen)};
}

}  // namespace tavrel::api::agents
