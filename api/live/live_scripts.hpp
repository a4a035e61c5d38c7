#pragma once
// The scripts of a WebSocket or Socket.IO connection the user opens from a saved request, made
// ready before it connects: the request's pre-request scripts run (and may edit the request or
// stop the connect), their console lines and tests become lines of the connection's log, the
// variables they set are stored at once, and the request's message scripts are compiled into the
// context that the connection's worker shares. Other kinds of request run nothing here.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/error.hpp"
#include "api/live/message_script.hpp"
#include "api/results/send.hpp"
#include "api/script/script_state.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::session {
struct AgentContext;
}

namespace tavrel::api::live {

struct LiveScripts {
    script::ScriptState state;  // as the pre-request stage left it; its changes are stored already
    std::vector<results::SetVariable> set_variables;  // what the pre-request stage set and kept, in order
    std::shared_ptr<MessageScriptContext> context;    // none: no usable message script
    // The folder chain the scripts were collected from, for the rendering of the connect to
    // use in place of reading it again; none when nothing was read (other kinds of request).
    std::shared_ptr<const std::vector<workspace::FolderMeta>> folders;
};

using NoteHook = std::function<void(const std::string& text, bool is_error)>;

// Fails with the script host's error, or with the stop of the pre-request stage (code "script"
// when a script failed, "skipped" when one asked to skip the request). `request` is edited in
// place and must outlive the awaited call. `agent`: the context of work done for an AI agent, which
// every request the scripts send (pm.sendRequest) carries.
core::Task<std::expected<LiveScripts, ApiError>> prepare_live_scripts(
    std::shared_ptr<session::Core> api, workspace::Workspace ws, workspace::Request* request,
    std::optional<std::string> path, bool use_cookie_jar, NoteHook note,
    std::shared_ptr<const session::AgentContext> agent = nullptr);

// Stores the changes scripts kept for the open workspace and gives back the values kept
// (`script::kept_variables`); a failure is written to the application log as a warning, and lists nothing.
std::vector<results::SetVariable> keep_script_changes(session::Core& api, const workspace::Workspace& ws,
                                                      const script::ScriptState& state);

}  // namespace tavrel::api::live
