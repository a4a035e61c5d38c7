#pragma once
// What every agent tool body receives and returns, and the MCP result made of it. A body never
// fails across its boundary: it ends with a `ToolOutput` or a `ToolError`.
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/session/agent_records.hpp"
#include "api/session/context.hpp"
#include "core/json/json.hpp"
#include "core/runtime/cancel.hpp"

namespace tavrel::api {
struct ApiError;
}
namespace tavrel::workspace {
struct WorkspaceError;
}

namespace tavrel::api::agents {

// Receives progress reports of one call (progress, optional total, message); relayed to the
// agent as MCP progress notifications by the link. Must not block; any thread.
using ProgressReporter = std::function<void(double progress, std::optional<double> total, const std::string& message)>;

struct ToolCall {
    Json arguments;  // normally an object, keys in the order they arrived
    std::shared_ptr<session::AgentSession> session;
    std::shared_ptr<const ProgressReporter> progress;  // may be null: reports are dropped
    core::runtime::CancelToken cancel;                 // this call's own token
    // The hosts this call's work was stopped from reaching; copies of the call share it.
    session::BlockedHostsPtr blocked = std::make_shared<session::BlockedHosts>();

    void report(double progress_value, std::optional<double> total, const std::string& message) const {
        if (progress && *progress) (*progress)(progress_value, total, message);
    }
};

struct ToolOutput {
    std::string summary;  // one line for people; the activity detail
    Json result;
    std::optional<session::OpenTarget> target;
};

enum class ToolErrorKind : std::uint8_t { Invalid, Denied, Failed };

struct ToolError {
    ToolErrorKind kind = ToolErrorKind::Failed;
    std::string message;

    static ToolError invalid(std::string m) { return {ToolErrorKind::Invalid, std::move(m)}; }
    static ToolError denied(std::string m) { return {ToolErrorKind::Denied, std::move(m)}; }
    static ToolError failed(std::string m) { return {ToolErrorKind::Failed, std::move(m)}; }
    // notFound, catalogLink, invalidInput: Invalid with the message; noWorkspace:
    // Invalid with the advice to open one; anything else: Failed with the message.
    static ToolError from_api_error(ApiError e);
};

using ToolOutcome = std::expected<ToolOutput, ToolError>;

// A workspace failure as a body's outcome (always the error side).
std::unexpected<ToolError> tool_error_from_workspace_error(const workspace::WorkspaceError& e);

struct ToolCallResult {
    std::string text;
    std::optional<Json> structured;
    bool is_error = false;
};

// {"content":[{"type":"text","text":…}],"isError":…[,"structuredContent":…]}
Json tool_result_json(const ToolCallResult& r);

}  // namespace tavrel::api::agents
