#pragma once
// From what the user typed to what goes on the wire: URL and method checks, the final header rows
// of one attempt (Host, URL credentials, defaults, Content-Length, cookies, proxy credentials),
// the request target, the request head with its per-version filtering, and the next request of a
// redirect. Also reading a named header of a response. All synchronous; every error is kind
// invalidRequest, and a URL quoted in a message has its password masked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/case.hpp"
#include "core/url/url.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"

namespace tavrel::engine::http {

class CookieJar;

enum class HttpVersion : std::uint8_t { http09, http10, http11, http2, http3, other };

struct PreparedRequest {
    url::Url url;        // http or https, with a host, no fragment
    std::string method;  // a token, case as written
    Headers headers;     // names trimmed and never empty
    SharedBytes body;
    // Names of rows that the request's authentication added (API keys, signatures); they are
    // dropped with Authorization and Cookie when a redirect leaves the origin.
    std::vector<std::string> auth_header_names;

    std::string_view body_view() const { return body ? std::string_view(*body) : std::string_view{}; }
};

// The head that a connection writes.
struct RequestHead {
    std::string method;
    std::string target;
    HttpVersion version = HttpVersion::http11;
    Headers headers;
};

// A response head as the connection read it.
struct RawResponseHead {
    std::uint16_t status = 0;
    HttpVersion version = HttpVersion::http11;
    std::optional<std::string> reason;  // kept only when it differs from the standard phrase
    Headers headers;                    // arrival order, names as received
};

using core::text::ascii_lower;
using core::text::iequals;
// Every leading "[" and trailing "]" removed lives in proxy.hpp as strip_brackets.

// The scheme test: "://" anywhere, or a "scheme:" that is not "host:port".
bool has_url_scheme(std::string_view text);

Result<url::Url> parse_http_url(std::string_view text);

Result<PreparedRequest> prepare_request(const EngineRequest& request);

struct HeaderBuild {
    bool proxy_in_head = false;  // plain http through a forwarding proxy
    const ProxyUrl* proxy = nullptr;
    bool omit_host = false;  // HTTP/2 and HTTP/3
    bool accept_compressed = true;
};
Headers build_request_headers(const PreparedRequest& request, const ClientOptions& options, CookieJar* jar,
                              const HeaderBuild& how);

std::optional<std::string> host_header_value(const Headers& rows);

// Origin form ("/a?b"), or absolute form with the URL's authority or `authority_override`.
Result<std::string> build_request_uri(const url::Url& url, bool absolute,
                                      const std::optional<std::string>& authority_override);

// HTTP/2 and HTTP/3 skip connection-specific rows (HTTP/3 also a "te" other than "trailers");
// a row whose name is no token, or whose value holds a control byte, is refused. The head is then
// formed as a request, which refuses a method that is no token and a target a request line cannot
// carry (`request_build_error` gives the message).
Result<RequestHead> build_request_head(std::string method, std::string target, HttpVersion version, Headers rows);

// The formed request unchanged, or the request builder's refusal as kind invalidRequest with
// "Invalid request: " and the builder's reason.
Result<RequestHead> request_build_error(std::expected<RequestHead, std::string> formed);

// The next request after a 301/302/303/307/308 with this Location.
Result<PreparedRequest> redirect_request(PreparedRequest previous, std::uint16_t status, std::string_view location);

// The first value, or all values, of a named header (case-insensitive), as lossy UTF-8.
std::optional<std::string> header_text(const Headers& rows, std::string_view name);
std::vector<std::string> header_values(const Headers& rows, std::string_view name);

// "/" when the path and query are empty; unchanged when it starts with "*" or "/".
std::string request_target_path(std::string_view path_and_query);

// True when the answer's "connection" value, lower-cased, contains "close" anywhere.
bool asks_to_close(const std::optional<std::string>& value);

// The row an authenticator's next step sends.
Header authorization_header_pair(std::string value);
// HTTP/2 was asked for and the server's ALPN chose something else.
EngineError http2_not_agreed_error();
// NTLM answers its challenge on the connection that carried it, which only HTTP/1.1 keeps.
EngineError ntlm_needs_http1_error();

bool is_token(std::string_view s);
// A header value without line breaks or other control characters (tab allowed).
bool is_field_value(std::string_view s);

}  // namespace tavrel::engine::http
