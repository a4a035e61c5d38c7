#pragma once
// "sse.connect": a request of kind "sse" is resolved and opened; once the response head is in,
// the call answers and a task of its own reads the body, sending every parsed server event, an
// error or the closing to the front end as "sse" events under the connection id. "sse.close", a
// newer connect under the same id, or the program's exit cancels it. Exactly one "closed" event
// ends each task.
//
// `open_sse` and `read_sse_events` are the same opening for callers that want a bounded batch
// (agent tools, scripts): open, then read until an event type, a number of events, a deadline,
// the end of the stream or a cancellation; an endless stream never grows past the batch's caps.
// `read_subscription_events` reads the same batch from a GraphQL subscription.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/session/core.hpp"
#include "api/params/send.hpp"
#include "api/send/cancel.hpp"
#include "api/send/registry.hpp"
#include "engine/http/response.hpp"
#include "engine/http/sse_parser.hpp"
#include "engine/http/timing.hpp"
#include "engine/live/session.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::send {

inline constexpr std::size_t max_error_body_bytes = 4'096;
inline constexpr std::size_t max_error_body_chars = 2'000;

core::Task<ApiResult> sse_connect(std::shared_ptr<session::Core> api, params::StreamParams params);

// True when a "content-type" header (any letter case) holds "text/event-stream" (any case).
bool is_event_stream(const engine::http::Headers& headers);

struct SseStream {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<RunRegistry> registry;
    std::string conn_id;
    CancelToken token;
    std::uint64_t number = 0;
    std::unique_ptr<engine::http::BodyStream> body;
    bool success = false;       // status 200..299
    bool event_stream = false;  // content type text/event-stream
};

// The reading task; it holds only what it names, not the application object.
core::Task<void> sse_request_task(SseStream stream);

// An opened stream: the response head is in, the body not read.
struct OpenedSse {
    engine::http::ResponseHead head;
    engine::http::Timing timing;
    std::unique_ptr<engine::http::BodyStream> body;  // holds the connection
    std::vector<std::string> unresolved;
};

// Resolves the saved (or inline) request in the open workspace, authenticates it, adds
// "Accept: text/event-stream" and then "Cache-Control: no-cache" where the request has no such
// header, and sends it up to the response head (redirects and the request's time-out apply). The
// attempt is written to the console under "SSE". Status and content type are not checked here.
// Cancelling `token` aborts the opening ("network", "Request cancelled"). Run it on a strand.
// With `host_hook` (work for an AI agent) every host is put to it first and files are read only
// inside the workspace.
core::Task<std::expected<OpenedSse, ApiError>> open_sse(
    std::shared_ptr<session::Core> api, workspace::Request request, std::optional<std::string> path, CancelToken token,
    std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);

inline constexpr std::size_t max_kept_events = 1000;
inline constexpr std::size_t max_event_data_chars = 65'536;
inline constexpr std::size_t max_not_stream_bytes = 4'096;

// The limits of a bounded read, as the "stream" argument of agent tools gives them.
struct AgentStreamParams {
    std::string until_event;            // trimmed; empty: no stop event
    std::uint32_t max_events = 100;     // 0: no limit
    std::uint64_t timeout_ms = 10'000;  // 100 to 120,000

    // None when `args` has no "stream" key or it is null; else the record or "stream: <reason>".
    static std::optional<std::expected<AgentStreamParams, std::string>> from_args(const Json& args);
};

enum class SseStop : std::uint8_t { until_event, max_events, timeout, ended, not_event_stream };
const char* sse_stop_name(SseStop s);  // "UntilEvent", "MaxEvents", "Timeout", "Ended", "NotEventStream"

struct SseReadResult {
    engine::http::ResponseHead head;
    engine::http::Timing timing;
    std::vector<engine::http::SseEvent> events;  // at most 1000, data cut to 65,536 characters
    std::uint32_t seen = 0;                      // parsed, kept or not
    std::uint32_t not_kept = 0;                  // parsed after 1000 were kept
    SseStop stopped_by = SseStop::ended;
    std::optional<std::string> error;     // the read error that ended the stream
    std::optional<std::string> body;      // NotEventStream: the first 4096 bytes as text
    std::chrono::nanoseconds elapsed{0};  // from `start` to the end of reading
};

// Reads a bounded batch. The deadline is `timeout_ms` after `start`. Cancelling `token` answers
// "network", "Request cancelled". A stream that is no 2xx "text/event-stream" gives
// NotEventStream with the start of its body, so the caller can show what the server sent.
core::Task<std::expected<SseReadResult, ApiError>> read_sse_events(OpenedSse stream, AgentStreamParams params,
                                                                   std::chrono::steady_clock::time_point start,
                                                                   CancelToken token);

inline constexpr std::string_view no_results_to_read = "This connection has no results to read";

// An opened GraphQL subscription as a bounded read takes it: the head and timing of its opening,
// its command sender (dropping it unsubscribes) and its message stream, which may be absent.
struct OpenedSubscription {
    std::optional<engine::http::ResponseHead> head;
    engine::http::Timing timing;
    engine::live::CommandSender commands;
    std::optional<engine::live::EventReceiver> events;
};
OpenedSubscription opened_subscription(engine::live::SocketSession session);

// The same bounded batch from a GraphQL subscription: each data payload is one event "next" whose
// data is the payload's text (no id); a message that carries an error keeps its text in `error`
// (a later one replaces it) and reading goes on; the end of the subscription stops with Ended.
// Without a message stream the answer is "invalidInput", "This connection has no results to
// read". The subscription is dropped when reading stops, which unsubscribes.
core::Task<std::expected<SseReadResult, ApiError>> read_subscription_events(OpenedSubscription subscription,
                                                                            AgentStreamParams params,
                                                                            std::chrono::steady_clock::time_point start,
                                                                            CancelToken token);

}  // namespace tavrel::api::send
