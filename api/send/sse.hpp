#pragma once
// "sse.connect": a request of kind "sse" is resolved and opened; once the response head is in,
// the call answers and a task of its own reads the body, sending every parsed server event, an
// error or the closing to the front end as "sse" events under the connection id. "sse.close", a
// newer connect under the same id, or the program's exit cancels it. Exactly one "closed" event
// ends each task.
#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/params/send.hpp"
#include "api/send/cancel.hpp"
#include "api/send/registry.hpp"
#include "engine/http/response.hpp"

namespace tavrel::api::send {

inline constexpr std::size_t max_error_body_bytes = 4'096;
inline constexpr std::size_t max_error_body_chars = 2'000;

core::Task<ApiResult> sse_connect(std::shared_ptr<Api> api, params::StreamParams params);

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

}  // namespace tavrel::api::send
