#pragma once
// The sending half of the MCP client's HTTP+SSE transport. The server's answers and requests come
// on an event stream that a companion task reads; every message of this side goes out as its own
// POST to the endpoint the stream announced. `McpSse::write_messages` posts the queued messages
// one after another; a failed POST comes back as an error answer to a request (code -32000, so
// the caller waiting for that id is not left hanging) or as an error event for anything else.
// When the session stops sending, it stops the companion and reports "Disconnected".
// `McpHttp` reads what servers answer over HTTP, for this transport and Streamable HTTP alike.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/header.hpp"
#include "core/json/json.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::mcp_sse {

// What a failed POST's body may add to its report, and how long reading it may take.
inline constexpr std::size_t brief_body_chars = 1024;
inline constexpr std::chrono::seconds brief_body_wait{3};
inline constexpr std::int64_t transport_error_code = -32000;
// What an event that isn't JSON shows of its data.
inline constexpr std::size_t event_excerpt_chars = 200;

// One item of an MCP transport's event channel: a received JSON-RPC message, a line of a started
// program's standard error, a note, an error text, or the end of the transport with its text.
struct McpTransportEvent {
    enum class Kind : std::uint8_t { message, stderr_line, notice, error, closed };
    Kind kind = Kind::message;
    Json message;      // kind message
    std::string text;  // the other kinds
    bool operator==(const McpTransportEvent&) const = default;
};

using McpEventSender = core::runtime::Sender<McpTransportEvent>;
// The one-shot slot that the older HTTP+SSE transport's "endpoint" event is put into.
using EndpointSlot = core::runtime::Sender<std::string>;
using McpMessageReceiver = core::runtime::Receiver<Json>;

// A JSON value the server sent: an array is a batch, each element delivered as its own message;
// anything else is one message.
void deliver_messages(McpEventSender& incoming, Json value);

// What every HTTP transport of the MCP client shares in reading the server's answers.
struct McpHttp {
    // Sends `body` as compact JSON with the client's send under its time-out; "Content-Type:
    // application/json" is added when the headers have none. Gives the answer with its body unread.
    static core::Task<http::Result<http::StreamingResponse>> send(http::TlsConfigCache& tls_cache,
                                                                  http::ClientOptions options, http::CookieJar* jar,
                                                                  core::http::Headers headers, std::string method,
                                                                  std::string url, std::optional<Json> body);
    // Reads an event-stream body into `incoming`: the first "endpoint" event goes to `endpoint`
    // when one is given (and is otherwise ignored), every other event's data as messages. None
    // when the body ended; the read failure's text otherwise.
    static core::Task<std::optional<std::string>> pump_events(http::BodyStream& body, McpEventSender incoming,
                                                              std::optional<EndpointSlot> endpoint);
    // Reads an answer's body until it ends, more than `brief_body_chars` bytes came or
    // `brief_body_wait` passed; gives its first `brief_body_chars` characters, trimmed.
    static core::Task<std::string> read_error_excerpt(std::unique_ptr<http::BodyStream> body);
};

// "HTTP {status} {reason}", then ": the server wants credentials (set them in the Auth tab)" for
// 401, else ": {body}" when the body is not empty.
std::string http_status_line(const http::ResponseHead& head, std::string_view body);

// For a JSON-RPC request (an object with a non-null "id" and a "method"): the error answer with
// that id, code -32000 and `text`; none for anything else.
std::optional<Json> jsonrpc_error_answer(const Json& message, std::string_view text);

struct SenderStart {
    http::ClientOptions options;
    http::TlsConfigCache* tls_cache = nullptr;  // must outlive the task
    http::CookieJar* jar = nullptr;             // may be null; must outlive the task
    std::string endpoint;                       // where every message is posted
    core::http::Headers headers;                // sent with every POST
    McpMessageReceiver outgoing;
    McpEventSender events;
    std::stop_source companion;  // the event-stream reader; asked to stop when sending ends
};

struct McpSse {
    // Posts each outgoing message in order until the channel is closed and drained, then asks the
    // companion to stop and sends one closed event "Disconnected".
    static core::Task<void> write_messages(SenderStart start);
};

}  // namespace tavrel::engine::mcp_sse
