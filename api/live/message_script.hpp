#pragma once
// Message scripts of a live WebSocket or Socket.IO connection. A request's "onMessage" scripts are
// compiled once into a shared `MessageScriptContext`; `run_message_script_on` starts one worker per
// connection that takes the connection's messages from a bounded queue (1000 messages, 32 MiB of
// text and base64; a message over 8 MiB never enters it) and runs the matching scripts on each,
// one after another, on a blocking thread. What the scripts print, test and fail with becomes
// lines of the connection's log (the note hook); what they send goes out through the send hook;
// their variable changes reach the keep hook at most about once a second while messages keep
// coming, and at once when the queue runs dry.
//
// A script that answers every message would hear its own answer come back as a sent message: the
// worker remembers the (normalized) texts it sent and runs no script on their echoes.
//
// The connection only offers messages (`offer_ws`, `offer_socket`, `enqueue`): those never wait.
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/results/rows.hpp"
#include "api/script/script_state.hpp"
#include "api/send/cancel.hpp"
#include "core/task.hpp"
#include "formats/match/text_matcher.hpp"
#include "script/records.hpp"
#include "script/run.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::engine::http {
struct WsMessage;
}  // namespace tavrel::engine::http
namespace tavrel::engine::live {
struct SessionMessage;
}  // namespace tavrel::engine::live

namespace tavrel::api::script {
class ApiScriptHost;
}

namespace tavrel::api::live {

namespace sc = tavrel::script;

inline constexpr std::size_t message_script_queue_messages = 1000;
inline constexpr std::uint64_t message_script_queue_bytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t message_script_max_message = 8'388'608;   // 8 MiB
inline constexpr std::size_t message_script_recent_sends = 200;

struct MessageScriptContext {
    std::vector<formats::match::MessageScriptTrigger> scripts;  // usable ones, in list order
    std::string request_name;
    sc::ScriptInfo info;
    sc::ScriptRequest request;  // the request's script view, made once
    sc::ScriptLimits limits;
    std::shared_ptr<script::ApiScriptHost> host;  // may be null

    // None unless `request` is a WebSocket or Socket.IO request with a usable message script. The
    // run info's empty path is filled with `path`; the state is copied without its changes.
    static std::shared_ptr<MessageScriptContext> build(const workspace::Request& request,
                                                       const std::optional<std::string>& path, sc::ScriptInfo info,
                                                       const script::ScriptState& state, sc::ScriptLimits limits,
                                                       std::shared_ptr<script::ApiScriptHost> host);

    // The changes kept since the last call (the context's list is left empty) with a copy of the
    // rest of the state.
    script::ScriptState take_changes();

    // The state under the lock: the variables the next script sees, the changes not yet taken.
    script::ScriptState state_copy() const;

    // Runs `f` on the state under the lock.
    template <class F>
    decltype(auto) with_state(F&& f) {
        std::lock_guard lock(mutex_);
        return f(state_);
    }

private:
    mutable std::mutex mutex_;
    script::ScriptState state_;
};

// The compiled scripts that match `message`, in list order.
std::vector<const formats::match::MessageScriptTrigger*> matching_message_scripts(const MessageScriptContext& context,
                                                                                  const sc::ScriptMessage& message);

// The compact JSON text when `text` is JSON, else `text` itself.
std::string normalize_message_text(std::string_view text);

struct MessageScriptHooks {
    // Sends one message a script queued; the error text when the connection cannot take it.
    std::function<std::optional<std::string>(const sc::ScriptSend&)> send;
    // Shows a line in the connection's log.
    std::function<void(const std::string& text, bool is_error)> note;
    // Stores variable changes; none: the changes stay in the context for the caller to take.
    std::function<void(script::ScriptState)> keep;
};

// What the worker gathered, for callers that wait for it.
struct MessageScriptCollected {
    std::mutex mutex;
    std::vector<results::TestResult> tests;  // names prefixed with the script's label
    std::vector<std::string> texts;
};

class MessageScriptQueue;

// The connection's side of a worker. Copies share everything; the queue closes once the last
// copy is gone (the worker then finishes what waits and ends).
class MessageScriptHandle {
public:
    struct Filter {
        workspace::MessageDirection direction;
        std::string event;  // trimmed; empty: any
    };

    // Offers a logged WebSocket message (text and binary only) when some script could match it.
    void offer_ws(const engine::http::WsMessage& message) const;
    // Offers a logged Socket.IO message (its event name, arguments as JSON text).
    void offer_socket(const engine::live::SessionMessage& message) const;
    // Queues without waiting, or counts the message as dropped or oversize. The message's `size`
    // is the one the connection logged; the budgets count its text and base64 text.
    void enqueue(sc::ScriptMessage message) const;
    // Takes no more messages (later ones count as dropped): the worker handles what waits and ends.
    void close() const;
    // Counts messages refused before they reached this queue, reported like its own.
    void add_counts(std::uint64_t dropped, std::uint64_t oversize) const;

    std::uint64_t dropped() const;
    std::uint64_t oversize() const;
    std::uint64_t queued() const;

    // Waits until every queued message was handled, or until `limit` has passed.
    core::Task<void> wait_idle(std::chrono::milliseconds limit) const;
    // Waits for the worker's end, its last changes handed over, for at most `limit`; false when it
    // was still running.
    core::Task<bool> wait_ended(std::chrono::milliseconds limit) const;

    const std::shared_ptr<MessageScriptCollected>& collected() const { return collected_; }
    const std::vector<Filter>& filters() const { return *filters_; }

private:
    friend MessageScriptHandle run_message_script_on(boost::asio::any_io_executor,
                                                     std::shared_ptr<MessageScriptContext>, MessageScriptHooks,
                                                     send::CancelToken);
    bool wanted(bool sent, const std::optional<std::string>& event) const;

    std::shared_ptr<MessageScriptQueue> queue_;  // the sending side: closes the queue when dropped
    std::shared_ptr<const std::vector<Filter>> filters_;
    std::shared_ptr<MessageScriptCollected> collected_;
};

// Starts the worker as a task on a strand of `executor`. Cancelling `token` stops it (the message under way is
// finished; waiting ones do not run). The "never runs" lines of scripts whose pattern does not
// compile are noted before it starts.
MessageScriptHandle run_message_script_on(boost::asio::any_io_executor executor,
                                          std::shared_ptr<MessageScriptContext> context, MessageScriptHooks hooks,
                                          send::CancelToken token);

}  // namespace tavrel::api::live
