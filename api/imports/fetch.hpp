#pragma once
// Reading an API description the program was pointed at: downloaded from a URL or read from a
// file, at most 50 MB, decoded to text (byte-order marks honoured). "mock.fromOpenApi",
// "import.url" and the catalogue share this road.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/task.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"

namespace tavrel::engine::http {
class HostApproval;
}
namespace tavrel::workspace {
struct Settings;
}

namespace tavrel::api::imports {

inline constexpr std::uint64_t max_fetched_document_bytes = 52'428'800;  // 50 MB

// What one download answered, before anything is made of it: for callers that word each outcome
// themselves (the catalogue). The body is as received, not yet decoded.
struct FetchedResponse {
    std::uint16_t status = 0;
    std::string reason;
    std::optional<std::string> content_type;  // the first "content-type" header, any case
    std::string body;
    bool truncated = false;              // the body went past the 50 MB limit
    std::vector<std::string> redirects;  // the address of each request that was redirected, in order
    std::string final_url;
};
// Why there is no response: an error that passes through as it is (the client options could not
// be built) or the client's failure to send.
struct FetchFailure {
    std::optional<ApiError> error;
    std::optional<engine::http::EngineError> send;
};
// How a download follows redirects: as the settings say, or (the catalogue) always, and at
// least 10 of them whatever the settings allow.
enum class RedirectRule { as_settings, at_least_ten };
// How long a download may take when the settings set no time-out: 120 s (mocks, description updates and
// the catalogue), or as long as it takes ("import.url").
enum class TimeoutRule { two_minutes, as_settings };
// The client options of a download: the settings' request defaults (no per-request settings),
// the body limited to 50 MB, and the time-out and redirects by the two rules.
std::expected<engine::http::ClientOptions, ApiError> download_options(const workspace::Settings& settings,
                                                                      RedirectRule redirects, TimeoutRule timeout);
// The GET of `fetch_document` (same options and limits), answering the response as it came for
// any status.
core::Task<std::expected<FetchedResponse, FetchFailure>> fetch_response(
    std::shared_ptr<Api> api, std::string url, std::shared_ptr<const engine::http::HostApproval> approval = nullptr,
    RedirectRule redirects = RedirectRule::as_settings, TimeoutRule timeout = TimeoutRule::two_minutes);

// One GET with `download_options` (redirects as the settings say), "Accept: application/json,
// application/yaml, */*". Errors: "network" with the client's message or "Download failed: HTTP
// <status> <text>", "invalidInput" "The download is larger than 50 MB". `approval`: the hosts an
// agent may fetch from; none from the front end.
core::Task<std::expected<std::string, ApiError>> fetch_document(
    std::shared_ptr<Api> api, std::string url, std::shared_ptr<const engine::http::HostApproval> approval = nullptr,
    TimeoutRule timeout = TimeoutRule::two_minutes);

// Why a file could not be read whole: `err` is the errno of an "io" failure (EISDIR for a folder).
struct FileReadFailure {
    enum class Kind { io, folder, not_regular, too_large };
    Kind kind = Kind::io;
    int err = 0;
};
// Blocking. The bytes of the regular file at `path`, at most `limit` of them: anything else (a
// folder, a FIFO, a device) is refused on the open handle, without waiting for a writer.
std::expected<std::string, FileReadFailure> read_regular_file(const std::string& path, std::uint64_t limit);

// Blocking (run it on the blocking pool). Errors: "io" "Could not read <path>: <reason>",
// "invalidInput" "<path> is not a file", "invalidInput" "File is larger than 50 MB".
std::expected<std::string, ApiError> read_document_file(const std::string& path);

}  // namespace tavrel::api::imports
