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
};

struct ServerRequest {
    std::string method;
    std::string target;  // as received: path and query ("/" when empty)
    HttpVersion version = HttpVersion::http11;
    Headers headers;
    std::shared_ptr<RequestBodySource> body;

    // The first value of a header (name in lower case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
    // The target's path ("/" when empty) and its query (after "?", without a fragment).
    std::string path() const;
    std::string query() const;
};

struct ServerResponse {
    std::uint16_t status = 200;
    Headers headers;  // lower-case names; several values of one name allowed
    std::string body;
    // When set, the body is streamed from here until the sender side closes.
    std::shared_ptr<BodyQueue> stream;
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
