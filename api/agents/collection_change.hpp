#pragma once
// The user's consent before an agent changes the collection: asked unless the "changes" setting
// or an earlier answer of the session ("allow for this session") allows every change. A change
// that holds code (scripts, "= expression" values) is always asked, with the code among the lines,
// and its answer allows nothing beyond it.
#include "core/expected.hpp"
#include <memory>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// Title `question`, text "{client} wants to change your collection:", the lines (30 at most, all
// of them when they hold code), button "Allow", the offer to allow changes for the rest of the
// session (not for code). Title, text and lines are shown redacted (`redact_question`): they may
// quote what the agent wrote, secrets included. Every question about a change of the collection
// is put here.
core::Task<std::expected<void, ToolError>> confirm_change(std::shared_ptr<session::Core> api, const ToolCall& call,
                                                          std::string question, std::vector<std::string> items,
                                                          bool holds_code = false);

}  // namespace tavrel::api::agents
