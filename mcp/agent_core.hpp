#pragma once
// What the agent link needs of the agent core (sessions, the tool registry, prompts, the tool-call
// entry with its activity log, approvals and redaction). The programs fill these hooks in; the
// link itself knows nothing of tools. `fallback_agent_core` serves a build without an agent core:
// no tools, no prompts, every call "Unknown tool".
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"

namespace tavrel::mcp {

// One connected agent as the link holds it: the core's own session object, and the session's
// cancellation token (cancelled when the core unregisters it, e.g. the user disconnects the agent).
struct AgentSessionRef {
    std::shared_ptr<void> session;
    core::runtime::CancelToken cancel;
};

// Progress of one tool call: "notifications/progress" with the request's progressToken, at most
// one a second (the first report always goes, later ones within a second are dropped). A call
// without a progressToken gets a silent reporter.
class ProgressReporter {
public:
    ProgressReporter() = default;  // silent
    ProgressReporter(Json token, core::runtime::Sender<std::string> out);

    void report(double progress, std::optional<double> total, std::string message);
    bool silent() const { return !token_.has_value(); }

private:
    std::optional<Json> token_;
    core::runtime::Sender<std::string> out_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

struct ToolCall {
    AgentSessionRef session;
    std::string name;
    Json arguments;
    std::shared_ptr<ProgressReporter> progress;
    core::runtime::CancelToken cancel;  // raised when the agent cancels or its connection ends
};

struct AgentCore {
    std::function<Json()> tools_list;    // the "tools" array of "tools/list"
    std::function<Json()> prompts_list;  // the "prompts" array of "prompts/list"
    // The "prompts/get" result, or none for a name that is no prompt.
    std::function<std::optional<Json>(const std::string& name, const Json& arguments)> get_prompt;
    std::function<AgentSessionRef(const std::string& client)> register_session;
    std::function<void(const AgentSessionRef&)> unregister_session;
    // The MCP tool result ({"content":[…],"isError":…}); none when the call was cancelled and must
    // not be answered. Unknown names, refusals and tool failures are results with "isError" true.
    std::function<core::Task<std::optional<Json>>(ToolCall)> call_tool;
};

// {"content":[{"type":"text","text":…}],"isError":…}
Json tool_text_result(std::string text, bool is_error);

AgentCore fallback_agent_core();

}  // namespace tavrel::mcp
