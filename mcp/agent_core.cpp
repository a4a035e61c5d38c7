#include "mcp/agent_core.hpp"

#include <cmath>

#include <fmt/core.h>

#include "mcp/jsonrpc.hpp"

namespace tavrel::mcp {

ProgressReporter::ProgressReporter(Json token, core::runtime::Sender<std::string> out)
    : token_(std::move(token)), out_(std::move(out)) {}

void ProgressReporter::report(double progress, std::optional<double> total, std::string message) {
    if (!token_) return;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (last_ && (now < *last_ || now - *last_ < std::chrono::seconds(1))) return;
        last_ = now;
    }
    Json params = Json::object();
    params["progressToken"] = *token_;
    params["progress"] = std::isfinite(progress) ? Json(progress) : Json(nullptr);
    params["message"] = std::move(message);
    if (total) params["total"] = std::isfinite(*total) ? Json(*total) : Json(nullptr);
    out_.send(rpc_notification("notifications/progress", params));
}

Json tool_text_result(std::string text, bool is_error) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(text);
    Json r = Json::object();
    r["content"] = Json::array({std::move(item)});
    r["isError"] = is_error;
    return r;
}

namespace {
core::Task<std::optional<Json>> unknown_tool(ToolCall call) {
    co_return tool_text_result(fmt::format("Unknown tool '{}'", call.name), true);
}
}  // namespace

AgentCore fallback_agent_core() {
    AgentCore core;
    core.tools_list = [] { return Json::array(); };
    core.prompts_list = [] { return Json::array(); };
    core.get_prompt = [](const std::string&, const Json&) -> std::optional<Json> { return std::nullopt; };
    core.register_session = [](const std::string&) { return AgentSessionRef{}; };
    core.unregister_session = [](const AgentSessionRef& s) { s.cancel.cancel(); };
    core.call_tool = unknown_tool;
    return core;
}

}  // namespace tavrel::mcp
