#pragma once
// A request of kind "sse" in a request run: opened, then read as an event stream until its
// `stream` settings say stop (that many events, 0 for no limit, an event of that name, or the
// time-out, 10 s and 100 events by default, the time-out at most 5 minutes), so a run never waits
// on a stream that does not end. The read is the bounded batch of `read_sse_events` (sse.hpp): at
// most 1000 events are kept, and of a response that is no 2xx event stream only the first 4096
// bytes. The response body is the kept events written back as an event stream (or the start of
// the body that is not one); the events are kept for the post-response view.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/task.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/sse_parser.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::engine::http {
class CookieJar;
class TlsConfigCache;
}  // namespace tavrel::engine::http

namespace tavrel::api::send {

inline constexpr std::uint64_t max_stream_wait_ms = 300'000;

// Adds "Accept: text/event-stream" and "Cache-Control: no-cache" to a rendered request's headers
// unless it has such headers (any letter case), its inherited ones included.
void add_event_stream_headers(engine::http::Headers& headers);

// The events written back as an event stream: "event:" unless the name is "message", "id:" when
// the event has one, one "data:" per data line, then an empty line.
std::string event_stream_text(const std::vector<engine::http::SseEvent>& events);

// Why a read of an answered stream ended.
enum class StreamStop : std::uint8_t {
    awaited_event,     // an event of the awaited name came
    enough_events,     // the number of events asked for came
    time_limit,        // the time-out passed
    server_ended,      // the server ended the stream
    not_event_stream,  // the answer is no 2xx event stream (its start read)
};

// `stop`, when given, is set to why the read ended once the stream answered.
core::Task<engine::http::Result<engine::http::HttpResponse>> read_event_stream(
    engine::http::EngineRequest request, engine::http::TlsConfigCache* tls, engine::http::ClientOptions options,
    engine::http::CookieJar* jar, workspace::StreamUntil until,
    std::shared_ptr<std::vector<engine::http::SseEvent>> events,
    std::shared_ptr<std::optional<StreamStop>> stop = nullptr);

}  // namespace tavrel::api::send
