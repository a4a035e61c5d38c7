#pragma once
// The record a final response becomes (status text, version text, display-cased header rows,
// header size, cookies set, and beside them the redirects followed and the connection facts), and
// the results of the two sends: the buffered `HttpResponse` and the streaming `StreamingResponse`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::http {

// One followed redirect, in the order they happened.
struct RedirectHop {
    std::string method;  // of the request that got the redirect
    std::string url;
    std::uint16_t status = 0;
    std::string location;  // as received

    static constexpr std::string_view record_name = "RedirectHop";
    static constexpr auto fields() {
        using R = RedirectHop;
        return std::tuple{rec::field("method", &R::method), rec::field("url", &R::url),
                          rec::field("status", &R::status), rec::field("location", &R::location)};
    }
    bool operator==(const RedirectHop&) const = default;
};

// What the connection of the final exchange was.
struct ConnectionFacts {
    std::string method;                // as written on the wire
    std::string protocol;              // "HTTP/1.1", "HTTP/2", "HTTP/3"
    Headers request_headers;           // as handed to the request head
    std::optional<std::string> proxy;  // "host:port" of a proxy used
    std::uint64_t request_body_size = 0;
    std::string remote_ip;  // without port or brackets
    // Said for the request console: how the version choice differed from the preference.
    std::optional<std::string> note;
};

struct ResponseHead {
    std::uint16_t status = 0;
    std::string status_text;
    std::string http_version;  // "HTTP/1.1", "HTTP/2", ...
    Headers headers;           // display-cased names, grouped by first appearance
    std::string url;           // the final URL
    std::uint64_t headers_size = 0;
    std::vector<CookieInfo> cookies;
    std::vector<RedirectHop> redirects;
    ConnectionFacts connection;
    std::optional<TlsFacts> tls;
};

// "content-type" -> "Content-Type": each part between "-" gets an upper first letter and lower rest.
std::string canonical_header_name(std::string_view name);
// The standard reason phrase of a code; empty when it has none.
std::string_view standard_reason(std::uint16_t status);
std::string_view version_text(HttpVersion v);

// The cookies a response sets, as shown (not as stored): no domain check is made here.
std::vector<CookieInfo> parse_response_cookies(const std::vector<std::string>& set_cookie_values,
                                               const url::Url& final_url, CookieTime now);

ResponseHead build_response_head(const RawResponseHead& raw, std::string final_url, std::vector<RedirectHop> redirects,
                                 ConnectionFacts connection, std::optional<TlsFacts> tls);

// The body of one exchange, read chunk by chunk whatever the HTTP version. Releasing it closes
// the connection it reads from.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // A chunk, or none at the end of the body, or the connection's error. Not called again after
    // it answered the end or an error.
    virtual core::Task<Result<std::optional<std::string>>> next_chunk() = 0;
    // Takes the next chunk, appends its first `keep` bytes to `*out` (which must stay alive until
    // the wait ends) and drops the rest; answers the chunk's whole size, or none at the end of the
    // body. A connection reads straight into `*out` where it can; the default takes `next_chunk`.
    virtual core::Task<Result<std::optional<std::size_t>>> take_chunk(std::string* out, std::size_t keep);
    // Appends the next body bytes, at most `max` (above zero), to `*out`, which must stay alive
    // until the wait ends; false at the end of the body. Nothing is dropped: what exceeds `max`
    // comes with the next call. A connection reads straight into `*out` where it can.
    virtual core::Task<Result<bool>> append_to(std::string* out, std::size_t max);

private:
    std::string held_;  // what the default append took from a chunk beyond `max`
};

struct HttpResponse {
    ResponseHead head;
    Timing timing;
    std::string body;  // decoded when decoding ran and succeeded; at most max_response_bytes
    std::optional<std::string> decode_warning;
    std::uint64_t wire_size = 0;  // body bytes received, every chunk counted whole
    bool truncated = false;
};

struct StreamingResponse {
    ResponseHead head;
    std::unique_ptr<BodyStream> body;  // holds the connection; releasing it closes it
    Timing timing;
};

}  // namespace tavrel::engine::http

TAVREL_RECORD_EXTERN(tavrel::engine::http::RedirectHop)
