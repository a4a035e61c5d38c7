#pragma once
// What the tools that change the collection share: the user's consent to a change, the saved
// request made of an agent's request object (and merged into a stored one), variables merged by
// key, credentials the agent hands back masked kept as stored, the "show" and "workspaceChanged"
// events, and the host hooks of downloads an agent asks for.
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/session/agent_records.hpp"
#include "api/session/context.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/variable.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents::tools {

// Asks the user about a change of the collection: "{client} wants to change your collection:"
// with the lines (at most 30), "Allow", the offer to allow changes for the rest of the session.
// Passes at once when the settings let agents change without asking or the session was allowed.
// `always`: scripts that run with the real secrets are saved; the question is asked whatever the
// settings and the session say, its lines are never cut and nothing is granted for later. The
// question is `agents::confirm_change`'s (collection_change.hpp), shown redacted.
core::Task<std::expected<void, ToolError>> confirm_collection_change(std::shared_ptr<session::Core> api,
                                                                     std::string title, std::vector<std::string> lines,
                                                                     const ToolCall& call, bool always = false);

// The lines that show scripts in a question: "{label} pre-request script:" and the text, one
// line each (the text whole, in one line), for every script that is not blank.
void append_script_lines(std::vector<std::string>& lines, std::string_view label, const workspace::Scripts& scripts);
bool has_scripts(const workspace::Scripts& scripts);
// The same for the scripts of a saved request that its agent object gives: "scripts", and the
// message scripts of "websocket" and "socketio" ("{label} message script {name}:").
void append_request_script_lines(std::vector<std::string>& lines, std::string_view label, const workspace::Request& r,
                                 const Json& given);

// The request to write over `stored`: with `replace` the given one whole (the stored name when
// its own is blank); else `merge_request_tool_args` of the stored request and the entry as the
// agent wrote it (without "folder" and "path"). Either way a credential the agent sent back
// masked keeps its stored value. Errors read "requests[{index}]: …".
std::expected<workspace::Request, std::string> merge_saved_request(bool replace, const workspace::Request& stored,
                                                                   workspace::Request given, Json entry,
                                                                   std::size_t index);

// Auth fields and header values that are exactly the secret mask take the stored value (the same
// auth type and field; the same header name, ASCII case ignored). The mask never replaces a
// credential; a mask with nothing stored behind it stays as given.
void keep_masked_credentials(const workspace::Auth& stored_auth, workspace::Auth& auth);
void keep_masked_headers(const std::vector<workspace::KeyValue>& stored, std::vector<workspace::KeyValue>& headers);

// Variables merged by key (byte for byte): from an empty list when replacing, else from the
// stored ones; a given value that is exactly the mask takes the stored value (and stays secret
// when either was); a given key replaces the variable of that key in place, or is appended.
std::vector<workspace::Variable> merge_variables(const std::vector<workspace::Variable>& stored,
                                                 const std::vector<workspace::Variable>& given, bool replace);

// The "agent" events a tool sends when it changed something.
void emit_show(session::Core& api, session::OpenTarget target);
void emit_workspace_changed(session::Core& api);

// The trimmed path of a folder argument: every "/" at both ends removed (white space stays).
std::string strip_slashes(std::string_view path);

}  // namespace tavrel::api::agents::tools
