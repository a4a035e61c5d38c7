// The log reading tools: the request history of the open workspace, as the agent may see it.
// Every text that could hold a secret is redacted here with the workspace's secrets, and again
// by the caller.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/log_readers.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/send/history_record.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::uint64_t kHistoryDefaultLimit = 20;
constexpr std::uint64_t kHistoryMaxLimit = 100;
constexpr std::uint64_t kDefaultBodyChars = 4000;
constexpr std::uint64_t kMaxBodyChars = 20000;
constexpr std::uint32_t kHistoryPathScan = 1000;

using HistoryArgs = args::History;

std::string entries(std::size_t n) { return n == 1 ? "1 entry" : fmt::format("{} entries", n); }

// RFC 3339 in UTC: "2026-01-02T03:04:05Z", with a fraction only when it is not zero, without
// trailing zeros; null outside the years 0 to 9999.
Json time_text(std::int64_t ms) {
    auto text = time_text_ns(static_cast<__int128>(ms) * 1'000'000, 0);
    return text ? Json(std::move(*text)) : Json(nullptr);
}

// Milliseconds rounded to one decimal; null when absent or not finite.
Json duration_ms(std::optional<double> ms) {
    if (!ms || !std::isfinite(*ms)) return nullptr;
    return std::round(*ms * 10) / 10;
}

// One line "Name: value" per header, in order; a sensitive header's value shows "••••••", any
// other is redacted.
std::vector<std::string> header_lines(const engine::http::Headers& headers, const session::Redactor& r) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(headers.size());
    for (const auto& h : headers) rows.emplace_back(h.name, h.value);
    return r.redact_headers(rows);
}

// The response kept of a history entry; "body" is left out when no body was asked for.
struct HistoryResponse {
    std::uint16_t status = 0;
    std::string status_text;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    bool body_truncated = false;

    static constexpr std::string_view record_name = "history response";
    static constexpr auto fields() {
        using R = HistoryResponse;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("status", &R::status), rec::field("statusText", &R::status_text),
                          rec::field("headers", &R::headers), rec::field("body", &R::body, o),
                          rec::field("bodyTruncated", &R::body_truncated, o)};
    }
    bool operator==(const HistoryResponse&) const = default;
};

// A history entry as read_history lists it; what is unknown is null.
struct HistoryEntry {
    std::int64_t id = 0;
    Json time;
    std::optional<std::string> path;
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    Json time_ms;
    std::optional<std::int64_t> size;
    std::optional<HistoryResponse> response;

    static constexpr std::string_view record_name = "history entry";
    static constexpr auto fields() {
        using R = HistoryEntry;
        return std::tuple{
            rec::field("id", &R::id),       rec::field("time", &R::time),
            rec::field("path", &R::path),   rec::field("method", &R::method),
            rec::field("url", &R::url),     rec::field("status", &R::status),
            rec::field("error", &R::error), rec::field("timeMs", &R::time_ms),
            rec::field("size", &R::size),   rec::field("response", &R::response, rec::Omit::when_default)};
    }
    bool operator==(const HistoryEntry&) const = default;
};

// What read_history answers.
struct ReadHistoryResult {
    std::vector<HistoryEntry> entries;

    static constexpr std::string_view record_name = "read_history result";
    static constexpr auto fields() { return std::tuple{rec::field("entries", &ReadHistoryResult::entries)}; }
    bool operator==(const ReadHistoryResult&) const = default;
};

}  // namespace

core::Task<ToolOutcome> read_history_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<HistoryArgs>(std::move(call.arguments), "read_history");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto* history = api->history();
    if (!history) co_return ToolOutput{"No history", rec::to_value(ReadHistoryResult{}), std::nullopt};

    const auto limit =
        std::clamp<std::uint64_t>(args->limit.value_or(std::uint32_t(kHistoryDefaultLimit)), 1, kHistoryMaxLimit);
    const auto body_chars = std::min(args->max_body_chars.value_or(kDefaultBodyChars), kMaxBodyChars);
    const auto path = std::string(text::trim(args->path.value_or("")));
    const auto page = history->search(workspace::display_path(ws->root), args->search,
                                      path.empty() ? std::uint32_t(limit) : kHistoryPathScan, 0);
    if (!page) co_return std::unexpected(ToolError::failed(page.error().message));

    const auto hidden = log_redactions(*api, *ws);
    if (!hidden) co_return std::unexpected(hidden.error());
    const session::Redactor r(*hidden);
    const auto redact_opt = [&](const std::optional<std::string>& s) {
        return s ? std::optional<std::string>(r.redact_text(*s)) : std::nullopt;
    };
    ReadHistoryResult out;
    auto& list = out.entries;
    for (const auto& row : *page) {
        if (list.size() >= limit) break;
        if (!path.empty() && row.request_path != path) continue;
        HistoryEntry e{row.id,
                       time_text(row.created_at),
                       row.request_path,
                       row.method,
                       r.redact_text(row.url),
                       row.status,
                       redact_opt(row.error),
                       duration_ms(row.duration_ms),
                       row.size,
                       std::nullopt};
        if (auto kept = api->send_state().history_bodies.find(row.id)) {
            // "bodyTruncated" goes with a text body only: none without a body or for "(binary)".
            HistoryResponse response{kept->status, kept->status_text, header_lines(kept->headers, r), std::nullopt,
                                     false};
            if (body_chars != 0) {
                if (!kept->body) {
                    response.body = "(binary)";
                } else {
                    auto shown = truncate_chars(r.redact_text(*kept->body), body_chars);
                    response.body_truncated = kept->truncated || shown.truncated;
                    response.body = std::move(shown.text);
                }
            }
            e.response = std::move(response);
        }
        list.push_back(std::move(e));
    }
    const auto count = list.size();
    co_return ToolOutput{entries(count), rec::to_value(out), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
