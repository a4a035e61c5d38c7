#pragma once
// A request as the connection layer hands it to a server's request service, and the answer the
// service gives back: a whole body, or a body streamed from a `BodyQueue` (event streams). The
// same for HTTP/1.1 and HTTP/2. Header names are lower-case, in the order received.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/http/header.hpp"
#include "core/task.hpp"
#include "engine/http/request.hpp"
#include "engine/http/response.hpp"
#include "servers/core/stop.hpp"
#include "servers/http/body_queue.hpp"
#include "servers/http/upgrade.hpp"

namespace tavrel::servers::http {

using Headers = core::http::Headers;

// The client's version names: "HTTP/1.1", "HTTP/2", ... (`version_text`).
using engine::http::HttpVersion;
using engine::http::version_text;

// The whole request body, read within a size limit and a time limit.
struct BodyRead {
    enum class Outcome : std::uint8_t { complete, too_large, timed_out, failed };
    Outcome outcome = Outcome::complete;
    std::string bytes;
    std::string error;  // for `failed`: the connection's error text

    static BodyRead ended(Outcome outcome, std::string error = {}) { return BodyRead{outcome, {}, std::move(error)}; }
};

class RequestBodySource {
public:
    virtual ~RequestBodySource() = default;
    // Reads the rest of the body; called at most once per request.
    virtual core::Task<BodyRead> read_all(std::uint64_t limit, std::chrono::steady_clock::duration wait) = 0;
    // The body piece by piece as it arrives (gRPC streams): the bytes received since the last
    // call, waiting for some; `complete` with no bytes once the body has ended. Not mixed with
    // `read_all`. Here, for connections that only read whole bodies: the whole body, then the end.
    virtual core::Task<BodyRead> read_some(std::chrono::steady_clock::duration wait);

private:
    bool whole_read_ = false;
};

// The path and query of a request target, without a fragment: for an absolute-form target
// ("http://host:8080/a?b", as clients send to a proxy) what follows its authority.
std::string_view path_and_query(std::string_view target);

struct ServerRequest {
    std::string method;
    std::string target;  // as received: path and query ("/" when empty)
    HttpVersion version = HttpVersion::http11;
    Headers headers;
    std::shared_ptr<RequestBodySource> body;
    std::optional<std::string> authority;  // HTTP/2's ":authority"

    // The first value of a header (name in lower case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
    // The host and port the request is for: HTTP/2's authority, else the Host header.
    std::optional<std::string_view> host() const;
    // The target's path ("/" when empty) and its query (after "?"), of `path_and_query`.
    std::string path() const;
    std::string query() const;
};

struct ServerResponse {
    std::uint16_t status = 200;
    Headers headers;  // lower-case names; several values of one name allowed
    std::string body;
    // When set, the body is streamed from here until the sender side closes.
    std::shared_ptr<BodyQueue> stream;
    // The streamed body's length when it is known in advance: announced as "content-length"
    // instead of chunked coding. The writer must send exactly this many bytes.
    std::optional<std::uint64_t> stream_length;
    // HTTP/1.1 chunked coding of a streamed body: when set, each queued piece goes out as chunks
    // of this many bytes (the piece's last one may be shorter), all written at once, so a body
    // with small chunks on the wire is handed over in large pieces. 0: one chunk per piece.
    std::size_t stream_chunk_bytes = 0;
    // HTTP/2 only: trailers sent after a streamed body (gRPC's status). The writer fills them in
    // before it closes the stream; none or empty ends the stream with the last data frame.
    std::shared_ptr<Headers> trailers;
    // With status 101 on an HTTP/1.1 connection: the WebSocket handshake is completed on the
    // connection (the headers above are added to Beast's 101) and the connection goes to here.
    UpgradeHandler upgrade;
    WebSocketOptions websocket;
};

// The outcome of a service that ends an exchange without an answer: the HTTP/1.1 connection is
// closed, the HTTP/2 stream reset.
struct DroppedWithoutAnswer {
    static constexpr std::string_view text = "connection dropped without an answer";
};
using ServiceResult = std::expected<ServerResponse, DroppedWithoutAnswer>;

// What each request carries of its connection.
struct RequestContext {
    std::optional<std::uint64_t> conn;
    std::string peer;  // "127.0.0.1:5000", "[::1]:5000"
    // Cancelled when the connection (or the HTTP/2 stream) ends, when the user closes it and
    // when the server stops.
    StopToken cancel;
    // True on HTTP/1.1 connections, where a 101 answer can take the connection over.
    bool upgradable = false;
};

using Service = std::function<core::Task<ServiceResult>(ServerRequest, RequestContext)>;

// Header helpers on lower-case header lists.
void set_header(Headers& headers, std::string_view name, std::string value);  // replaces every value
void remove_header(Headers& headers, std::string_view name);
bool has_header(const Headers& headers, std::string_view name);
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Only tab and the printable ASCII range (space to "~").
bool is_visible_ascii(std::string_view value);

// The lower-case tokens that a request's "Connection" headers list (empty pieces skipped; a value
// with bytes outside tab and printable ASCII contributes nothing).
std::vector<std::string> connection_tokens(const Headers& headers);

}  // namespace tavrel::servers::http
