#pragma once
// Where scripts meet live connections. Two seams, both filled by the scripting side:
//
//   - `live_pre_request_script` runs before a WebSocket or Socket.IO request connects: the
//     request's (and its folders' and workspace's) pre-request script, and the preparation of its
//     message scripts (`prepare_live_scripts`, live_scripts.hpp). A failing script, or one that
//     skips the request, stops the connect: the connection never opens without its scripts.
//   - `start_message_scripts` starts the task that runs a connection's message scripts and gives
//     back its `MessageScriptRunner`; the drivers feed it through the forwarding rules below, which
//     never wait: a message the queue has no room for is counted and dropped.
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/live/message_log.hpp"
#include "api/results/send.hpp"
#include "core/runtime/cancel.hpp"
#include "core/task.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::session {
struct AgentContext;
}

namespace tavrel::api::live {

using core::runtime::CancelToken;

inline constexpr std::uint64_t max_script_message_bytes = 8'388'608;
inline constexpr std::uint64_t max_script_queued_bytes = 33'554'432;
inline constexpr std::size_t script_queue_places = 1000;

// The record a message script is fed.
struct ScriptMessage {
    std::string direction;  // "received" or "sent"
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::optional<std::string> event;
    std::uint64_t size = 0;
    double timestamp = 0;
};

// Which messages one message script wants.
struct ScriptFilter {
    workspace::MessageDirection direction = workspace::MessageDirection::received;
    std::string event;  // empty: every event
};

// The handle of a connection's message-script task: the drivers `submit`, the task takes.
class MessageScriptRunner {
public:
    explicit MessageScriptRunner(std::vector<ScriptFilter> scripts, std::size_t places = script_queue_places)
        : scripts_(std::move(scripts)), places_(places) {}

    const std::vector<ScriptFilter>& scripts() const { return scripts_; }

    // Never waits. Over 8 MiB: counted in `too_large`; no room (places or 32 MiB queued, or the
    // task is gone): counted in `dropped`.
    void submit(ScriptMessage message);

    // The task's side: the oldest queued message, or none; `work()` rings after every submit.
    std::optional<ScriptMessage> try_take();
    core::runtime::ChangeSignal& work() { return work_; }
    // The task ended: later submits are dropped.
    void close();

    std::uint64_t dropped() const { return dropped_.load(); }
    std::uint64_t too_large() const { return too_large_.load(); }
    std::uint64_t queued_messages() const { return queued_messages_.load(); }
    std::uint64_t queued_bytes() const { return queued_bytes_.load(); }

private:
    std::vector<ScriptFilter> scripts_;
    std::size_t places_;
    std::mutex mu_;
    std::deque<ScriptMessage> queue_;
    bool closed_ = false;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> too_large_{0};
    std::atomic<std::uint64_t> queued_messages_{0};
    std::atomic<std::uint64_t> queued_bytes_{0};
    core::runtime::ChangeSignal work_;
};

// Offers a WebSocket event to the scripts: text and binary messages only, to scripts of the
// message's direction (or both) without an event name.
void forward_ws_message_to_scripts(MessageScriptRunner& runner, const engine::live::WsEvent& event);
// Offers a socket event: messages that carry a topic or event name, to scripts of the message's
// direction whose event is empty or exactly the message's.
void forward_socket_message_to_scripts(MessageScriptRunner& runner, const engine::live::SessionEvent& event);

// A note for the connection's front-end events: an error event when `error`, else an info event.
using LiveNotice = std::function<void(std::string text, bool error)>;
// A script's reply on its connection: the event name (Socket.IO; none elsewhere) and the text.
using LiveScriptSend = std::function<std::expected<void, ApiError>(std::optional<std::string> event, std::string text)>;

// What the scripting side prepares for a connection's message scripts; opaque here.
struct MessageScriptContext;

struct LivePrepared {
    workspace::Request request;  // as the pre-request script left it
    // The variables the script set, laid over the workspace's when the request is rendered.
    std::optional<workspace::VariableLayer> script_variables;
    // None when the connection runs no message scripts.
    std::shared_ptr<MessageScriptContext> message_scripts;
    // What the pre-request script set and kept, in order (a secret's value masked).
    std::vector<results::SetVariable> set_variables;
    // The folder chain the scripts saw, which the connect is rendered with; none: not read yet.
    std::shared_ptr<const std::vector<workspace::FolderMeta>> folders;
};

// True when the request, a folder above it along `path`, or the workspace holds a pre-request
// script, or the request's WebSocket or Socket.IO options hold an enabled message script.
bool live_request_has_scripts(const workspace::Workspace& ws, const workspace::Request& request,
                              const std::optional<std::string>& path);

// The pre-request step of a live request (`prepare_live_scripts`, live_scripts.hpp): the request
// as its pre-request scripts left it, the values they set, and its message scripts made ready;
// or the stop of a failing or skipping script.
core::Task<std::expected<LivePrepared, ApiError>> live_pre_request_script(
    std::shared_ptr<session::Core> api, workspace::Workspace ws, workspace::Request request,
    std::optional<std::string> path, LiveNotice notice, CancelToken token,
    std::shared_ptr<const session::AgentContext> agent = nullptr);

// Starts the message-script worker of a connection on `executor` (it stops with `token`) and the
// task that hands it what the drivers submit; none without a context. What the scripts set and
// keep is noted in `log` (`MessageLog::note_kept_values`).
std::shared_ptr<MessageScriptRunner> start_message_scripts(
    boost::asio::any_io_executor executor, std::shared_ptr<session::Core> api, const workspace::Workspace& ws,
    const std::string& request_name, std::shared_ptr<MessageScriptContext> context, LiveScriptSend send,
    LiveNotice notice, CancelToken token, std::shared_ptr<MessageLog> log);

}  // namespace tavrel::api::live
