#pragma once
// The results of looking back at finished exchanges: one console entry's details
// ("console.details", null for an unknown id) and the request history rows ("history.list").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/results/rows.hpp"
#include "api/results/send.hpp"
#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::results {

// A body as the console keeps it: its beginning as text (null when not kept as text), its full
// size, and whether the text is only the beginning.
struct TextPreview {
    std::optional<std::string> text;
    std::uint64_t size = 0;
    bool truncated = false;

    static constexpr std::string_view record_name = "TextPreview";
    static constexpr auto fields() {
        return std::tuple{rec::field("text", &TextPreview::text), rec::field("size", &TextPreview::size),
                          rec::field("truncated", &TextPreview::truncated)};
    }
    bool operator==(const TextPreview&) const = default;
};

struct ConsoleResponse {
    std::uint16_t status = 0;
    std::string status_text;
    std::string http_version;
    std::vector<HeaderField> headers;
    std::optional<TextPreview> body;

    static constexpr std::string_view record_name = "ConsoleResponse";
    static constexpr auto fields() {
        using C = ConsoleResponse;
        return std::tuple{rec::field("status", &C::status), rec::field("statusText", &C::status_text),
                          rec::field("httpVersion", &C::http_version), rec::field("headers", &C::headers),
                          rec::field("body", &C::body)};
    }
    bool operator==(const ConsoleResponse&) const = default;
};

// What was sent and received for one console entry. Every key is written; "response" is null for
// a send that failed before any response.
struct ConsoleDetails {
    std::vector<HeaderField> request_headers;
    bool prepared = false;
    std::optional<TextPreview> request_body;
    std::optional<ConsoleResponse> response;
    std::optional<std::string> final_url;
    std::vector<RedirectHop> redirects;
    std::optional<std::string> remote_addr;
    std::optional<std::string> proxy;
    std::optional<TlsFacts> tls;
    std::optional<Timing> timing;

    static constexpr std::string_view record_name = "ConsoleDetails";
    static constexpr auto fields() {
        using C = ConsoleDetails;
        return std::tuple{rec::field("requestHeaders", &C::request_headers),
                          rec::field("prepared", &C::prepared),
                          rec::field("requestBody", &C::request_body),
                          rec::field("response", &C::response),
                          rec::field("finalUrl", &C::final_url),
                          rec::field("redirects", &C::redirects),
                          rec::field("remoteAddr", &C::remote_addr),
                          rec::field("proxy", &C::proxy),
                          rec::field("tls", &C::tls),
                          rec::field("timing", &C::timing)};
    }
    bool operator==(const ConsoleDetails&) const = default;
};

// One row of "history.list" (newest first). "requestPath" is null for a request not saved in the
// workspace; "status" is null and "error" set for a failed send; "request" is the request as it
// was sent, always present (a row whose stored request no longer reads is not listed).
struct HistoryEntry {
    std::int64_t id = 0;
    std::optional<std::string> request_path;
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    std::optional<double> duration_ms;
    std::optional<std::int64_t> size;
    std::int64_t created_at = 0;  // milliseconds since the Unix epoch
    workspace::Request request;

    static constexpr std::string_view record_name = "HistoryEntry";
    static constexpr auto fields() {
        using H = HistoryEntry;
        return std::tuple{rec::field("id", &H::id),
                          rec::field("requestPath", &H::request_path),
                          rec::field("method", &H::method),
                          rec::field("url", &H::url),
                          rec::field("status", &H::status),
                          rec::field("error", &H::error),
                          rec::field("durationMs", &H::duration_ms),
                          rec::field("size", &H::size),
                          rec::field("createdAt", &H::created_at),
                          rec::field("request", &H::request)};
    }
    bool operator==(const HistoryEntry&) const = default;
};

// "history.list".
using HistoryListResult = std::vector<HistoryEntry>;

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::TextPreview)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleResponse)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleDetails)
TAVREL_RECORD_EXTERN(tavrel::api::results::HistoryEntry)
