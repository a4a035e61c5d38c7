#pragma once
// The MCP transports over HTTP. Streamable HTTP posts every message to the server's one URL and
// reads each answer as JSON or as an event stream; requests are posted concurrently, everything
// else in queue order; the first "notifications/initialized" opens a GET event stream for what
// the server sends on its own; when the session drops the outgoing queue, running posts and the
// stream are stopped and the session is deleted (DELETE, at most 5 s) when the server gave one.
// The older HTTP+SSE transport opens one event stream, learns from its "endpoint" event where to
// post (the same origin only) and posts through `McpSse::write_messages`.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/header.hpp"
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"
#include "engine/mcp/transport.hpp"

namespace tavrel::engine::mcp {

inline constexpr std::size_t json_answer_limit = std::size_t{32} << 20;
inline constexpr std::chrono::seconds delete_wait{5};
inline constexpr std::chrono::seconds default_endpoint_wait{30};

// What every HTTP exchange of one connection needs; the cache and the jar outlive the connection.
struct McpHttpTarget {
    std::string url;
    core::http::Headers headers;
    http::ClientOptions options;
    http::TlsConfigCache* tls_cache = nullptr;
    http::CookieJar* jar = nullptr;  // may be null
};

// True when the answer's first Content-Type header says "text/event-stream" (any case).
bool is_event_stream(const http::ResponseHead& head);
// True when a failed initialize over Streamable HTTP should be tried again over HTTP+SSE.
bool is_fallback_status(std::string_view error_text);

// The Streamable HTTP transport; it reads event streams and error bodies as the HTTP+SSE sender does.
struct McpHttp : mcp_sse::McpHttp {
    // Cannot fail and sends nothing before the first message. The tasks run on the caller's executor.
    static core::Task<McpChannel> start(McpHttpTarget target);
    // The connection's task: posts requests concurrently and everything else in queue order, opens
    // the GET stream on the first "notifications/initialized", and at the end deletes the session.
    static core::Task<void> run(McpHttpTarget target, std::shared_ptr<McpHttpHeaders> shared, OutgoingReceiver outgoing,
                                IncomingSender incoming);
    // The GET stream, for what the server sends on its own; ends quietly when none is offered.
    static core::Task<void> listen(McpHttpTarget target, std::shared_ptr<McpHttpHeaders> shared,
                                   IncomingSender incoming);
};

// One message of the Streamable HTTP transport.
struct McpStreamableHttp {
    // Posts the message and delivers what comes back; failures arrive as error answers to a
    // request, or as error events.
    static core::Task<void> post_message(Json message, McpHttpTarget target, std::shared_ptr<McpHttpHeaders> shared,
                                         IncomingSender incoming);
};

// The opening half of HTTP+SSE; the writer that posts the messages is `mcp_sse::McpSse`.
struct McpSse {
    // Opens the event stream and waits at most `endpoint_wait` for the "endpoint" event.
    static core::Task<http::Result<McpChannel>> open(McpHttpTarget target, std::chrono::milliseconds endpoint_wait);
    // Reads the event stream: its first "endpoint" event into `endpoint`, every other event as
    // messages; then one closed event, for the stream's end or its failure.
    static core::Task<void> read_events(std::unique_ptr<http::BodyStream> body, IncomingSender incoming,
                                        mcp_sse::EndpointSlot endpoint);
};

}  // namespace tavrel::engine::mcp
