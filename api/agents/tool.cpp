#include "api/agents/tool.hpp"

#include <tuple>
#include <vector>

#include "api/error.hpp"
#include "core/record/record.hpp"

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

namespace {

// One text item of a tool call's "content".
struct TextContent {
    std::string type = "text";
    std::string text;

    static constexpr std::string_view record_name = "text content";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &TextContent::type), rec::field("text", &TextContent::text)};
    }
    bool operator==(const TextContent&) const = default;
};

// The MCP "tools/call" result: the text, whether it is an error, the structured form when given.
struct ToolResultRecord {
    std::vector<TextContent> content;
    bool is_error = false;
    std::optional<Json> structured;

    static constexpr std::string_view record_name = "tools/call result";
    static constexpr auto fields() {
        using R = ToolResultRecord;
        return std::tuple{rec::field("content", &R::content), rec::field("isError", &R::is_error),
                          rec::field("structuredContent", &R::structured, rec::Omit::when_default)};
    }
    bool operator==(const ToolResultRecord&) const = default;
};

}  // namespace

Json tool_result_json(const ToolCallResult& r) {
    return rec::to_value(ToolResultRecord{{TextContent{"text", r.text}}, r.is_error, r.structured});
}

}  // namespace tavrel::api::agents
