#pragma once
// The tool-call entry of an agent link: one "tools/call" from lookup to the MCP result.
//  1. the secrets are gathered; the redacted arguments (cut at 4 KB) go to the program's log;
//  2. the name is checked against the registry (an unknown name answers "Unknown tool '…'" without
//     an activity entry, its name cut to 64 characters in the log);
//  3. the activity entry starts with the redacted title of the call; when the secrets could not
//     be gathered the call ends there, failed, and nothing runs;
//  4. while agents are off in the settings the user is asked to turn them on ("enable"); a refusal
//     keeps further calls of the session refused for 60 seconds without asking;
//  5. the body runs in the call's agent context; secrets are gathered again after it runs;
//  6. the outcome is redacted (a source that cannot be read withholds it) and the activity ends.
// A call cancelled through `cancel` gives none: the link sends no answer for it.
#include <memory>
#include <optional>
#include <string>

#include "api/agents/tool.hpp"
#include "core/task.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::api::agents {

core::Task<std::optional<ToolCallResult>> call_tool(std::shared_ptr<Api> api,
                                                    std::shared_ptr<session::AgentSession> session, std::string tool,
                                                    Json arguments, std::shared_ptr<const ProgressReporter> progress,
                                                    core::runtime::CancelToken cancel);

// Outcome -> MCP result: redacted text (pretty JSON of the result, or the error message),
// structured content for object results, the error flag.
ToolCallResult tool_call_result(const ToolOutcome& outcome);

}  // namespace tavrel::api::agents
