#include "api/agents/tool.hpp"

#include "api/error.hpp"

namespace tavrel::api::agents {

namespace {
constexpr std::string_view kNoWorkspace =
    "No workspace is open in Tavrel. Ask the user which folder to use (a .tavrel folder in the repository is a "
    "good default) and call open_workspace.";
}

ToolError ToolError::from_api_error(ApiError e) {
    if (e.code == ErrorCode::no_workspace) return invalid(std::string(kNoWorkspace));
    if (e.code == ErrorCode::not_found || e.code == ErrorCode::catalog_link || e.code == ErrorCode::invalid_input)
        return invalid(std::move(e.message));
    return failed(std::move(e.message));
}

std::unexpected<ToolError> tool_error_from_workspace_error(const workspace::WorkspaceError& e) {
    return std::unexpected(ToolError::from_api_error(ApiError::from_workspace_error(e)));
}

Json tool_result_json(const ToolCallResult& r) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = r.text;
    Json out = Json::object();
    out["content"] = Json::array({std::move(item)});
    out["isError"] = r.is_error;
    if (r.structured) out["structuredContent"] = *r.structured;
    return out;
}

}  // namespace tavrel::api::agents
