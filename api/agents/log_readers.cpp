#include "api/agents/log_readers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/agents/gather.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/traffic_filter.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/api.hpp"
#include "api/send/console.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/server/launch.hpp"
#include "api/server/registry.hpp"
#include "core/text/case.hpp"
#include "core/text/civil_date.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::agents {

namespace {

constexpr std::uint64_t kTrafficDefaultLimit = 50;
constexpr std::uint64_t kTrafficMaxLimit = 500;
constexpr std::uint64_t kConsoleDefaultLimit = 50;
constexpr std::uint64_t kConsoleMaxLimit = 200;
constexpr std::uint64_t kConsoleDefaultBody = 4000;
constexpr std::uint64_t kConsoleMaxBody = 20000;
constexpr std::string_view kCut = "\u2026 (cut)";
constexpr std::string_view kTokenOrigin = "OAuth 2.0 token";

using HeaderRows = std::vector<std::pair<std::string, std::string>>;

std::string plural_entries(std::size_t n) { return n == 1 ? "1 entry" : fmt::format("{} entries", n); }

// Milliseconds to one decimal, half away from zero; null when absent or not finite.
Json one_decimal(std::optional<double> ms) {
    if (!ms || !std::isfinite(*ms)) return nullptr;
    const double v = std::round(*ms * 10) / 10;
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Whole nanoseconds of a millisecond timestamp (the product truncated; NaN counts as 0).
__int128 ns_of_ms(double ms) {
    const double ns = ms * 1e6;
    if (std::isnan(ns)) return 0;
    constexpr double kLimit = 1.7e38;  // inside the 128-bit range
    if (ns >= kLimit) return static_cast<__int128>(kLimit);
    if (ns <= -kLimit) return -static_cast<__int128>(kLimit);
    return static_cast<__int128>(ns);
}

HeaderRows rows_of(const std::vector<servers::HeaderPair>& headers) {
    HeaderRows out;
    out.reserve(headers.size());
    for (const auto& h : headers) out.emplace_back(h.name, h.value);
    return out;
}

// ---- server traffic

struct TrafficArgs {
    std::string name;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> since_id;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = TrafficArgs;
        return std::tuple{rec::required("name", &A::name), rec::field("limit", &A::limit),
                          rec::field("sinceId", &A::since_id)};
    }
};

Json traffic_entry(const servers::TrafficEntry& e, const session::Redactor& r) {
    Json out = Json::object();
    out["id"] = e.id;
    out["time"] = time_text_ns(ns_of_ms(e.timestamp));
    out["kind"] = std::string(rec::enum_name(e.kind));
    out["summary"] = r.redact_text(e.summary);
    if (e.peer) out["peer"] = *e.peer;
    if (e.conn) out["connection"] = *e.conn;
    if (e.direction) out["direction"] = std::string(rec::enum_name(*e.direction));
    if (e.http) {
        const auto& h = *e.http;
        Json http = Json::object();
        http["method"] = h.method;
        http["path"] = r.redact_text(h.path);
        http["route"] = h.route ? Json(*h.route) : Json(nullptr);
        http["note"] = h.note ? Json(*h.note) : Json(nullptr);
        http["status"] = h.status;
        http["durationMs"] = one_decimal(h.duration_ms);
        http["requestHeaders"] = headers_for_agent(r, rows_of(h.request_headers));
        http["requestBody"] = text_for_agent(r, h.request_body);
        http["responseHeaders"] = headers_for_agent(r, rows_of(h.response_headers));
        http["responseBody"] = text_for_agent(r, h.response_body);
        out["http"] = std::move(http);
    } else if (e.text) {
        out["text"] = text_for_agent(r, *e.text);
    } else if (e.base64) {
        out["binary"] = fmt::format("{} of binary data", format_size(e.size));
    }
    if (e.truncated) out["truncated"] = true;
    return out;
}

// ---- console

struct ConsoleArgs {
    std::optional<std::uint64_t> limit;
    std::string search;
    bool errors_only = false;
    std::optional<std::string> kind;
    std::optional<bool> details;
    std::optional<std::uint64_t> max_body_chars;

    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() {
        using A = ConsoleArgs;
        return std::tuple{rec::field("limit", &A::limit),
                          rec::field("search", &A::search, rec::Omit::when_default),
                          rec::field("errorsOnly", &A::errors_only, rec::Omit::when_default),
                          rec::field("kind", &A::kind),
                          rec::field("details", &A::details),
                          rec::field("maxBodyChars", &A::max_body_chars)};
    }
};

std::string_view source_text(send::ConsoleSource s) {
    switch (s) {
        case send::ConsoleSource::user: return "user";
        case send::ConsoleSource::runner: return "runner";
        case send::ConsoleSource::agent: return "agent";
    }
    return "user";
}

// The console keeps a body as text (a body holding a zero byte is not kept) cut to its byte cap.
Json console_body(const session::Redactor& r, const std::string& kept, std::uint64_t max_chars) {
    Json out = Json::object();
    const bool cut_by_console = kept.size() + 4 > send::max_console_body;
    if (max_chars == 0) {
        out["size"] = kept.size();
        return out;
    }
    auto shown = truncate_chars(cut_by_console ? session::redact_cut_body(r, kept) : r.redact_text(kept), max_chars);
    out["text"] = std::move(shown.text);
    out["size"] = kept.size();
    if (shown.truncated || cut_by_console) out["truncated"] = true;
    return out;
}

HeaderRows rows_of(const engine::http::Headers& headers) {
    HeaderRows out;
    out.reserve(headers.size());
    for (const auto& h : headers) out.emplace_back(h.name, h.value);
    return out;
}

}  // namespace

std::string text_for_agent(const session::Redactor& r, std::string_view text) {
    auto shown = truncate_chars(r.redact_text(text), traffic_text_chars);
    if (!shown.truncated) return std::move(shown.text);
    return shown.text + std::string(kCut);
}

Json headers_for_agent(const session::Redactor& r, const HeaderRows& headers) {
    Json out = Json::array();
    for (const auto& [name, value] : headers) {
        Json h = Json::object();
        h["name"] = name;
        h["value"] = session::is_sensitive_header(name) ? std::string(session::bullets) : r.redact_text(value);
        out.push_back(std::move(h));
    }
    return out;
}

Json time_text_ns(__int128 ns) {
    constexpr __int128 kPerSecond = 1'000'000'000;
    constexpr __int128 kPerDay = kPerSecond * 86400;
    __int128 days = ns / kPerDay;
    __int128 rest = ns % kPerDay;
    if (rest < 0) {
        rest += kPerDay;
        --days;
    }
    if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max())
        return nullptr;
    const auto date = text::civil_from_days(static_cast<std::int64_t>(days));
    if (date.y < 1 || date.y > 9999) return nullptr;
    const auto secs = static_cast<std::int64_t>(rest / kPerSecond);
    const auto frac = static_cast<std::int64_t>(rest % kPerSecond);
    auto out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.y, date.m, date.d, secs / 3600, secs / 60 % 60,
                           secs % 60);
    if (frac != 0) {
        auto digits = fmt::format("{:09}", frac);
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out + "Z";
}

ToolOutcome read_server_traffic(Api& api, Json arguments) {
    auto args = tools::read_tool_args<TrafficArgs>(std::move(arguments), "get_server_traffic");
    if (!args) return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(api);
    if (!ws) return std::unexpected(std::move(ws.error()));
    const auto folder = server::workspace_folder_text(*ws);
    const auto wanted = text::trim(args->name);
    std::optional<server::RunningServerInfo> found;
    for (auto& info : api.server_registry().list()) {
        if (info.workspace_path != folder) continue;
        if (text::iequals(text::trim(info.name), wanted) || info.server_id == args->name) {
            found = std::move(info);
            break;
        }
    }
    if (!found)
        return std::unexpected(ToolError::invalid(fmt::format(
            "'{}' is not running (traffic is kept only while a server runs; start_server first)", args->name)));
    auto log = api.server_registry().log(found->run_id);
    if (!log) return std::unexpected(ToolError::invalid(fmt::format("'{}' is not running", args->name)));
    const auto copy = log->entries();

    const auto limit =
        std::max<std::uint64_t>(std::min(args->limit.value_or(kTrafficDefaultLimit), kTrafficMaxLimit), 1);
    std::vector<const servers::TrafficEntry*> selected;
    for (const auto& e : copy)
        if (!args->since_id || e.id > *args->since_id) selected.push_back(&e);
    const std::size_t left_out = selected.size() > limit ? selected.size() - limit : 0;

    const auto scope = send::send_scope(api, *ws);
    const session::Redactor r(*scope.redactions);
    Json list = Json::array();
    for (std::size_t i = left_out; i < selected.size(); ++i) list.push_back(traffic_entry(*selected[i], r));
    const auto count = list.size();
    Json value = Json::object();
    value["server"] = found->name;
    value["url"] = found->url;
    value["entries"] = std::move(list);
    value["lastId"] = copy.empty() ? Json(nullptr) : Json(copy.back().id);
    value["olderLeftOut"] = left_out;
    return ToolOutput{plural_entries(count), std::move(value),
                      session::OpenTarget{session::TargetServer{found->server_id}}};
}

ToolOutcome console_for_agent(Api& api, Json arguments) {
    auto args = tools::read_tool_args<ConsoleArgs>(std::move(arguments), "read_console");
    if (!args) return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(api);
    if (!ws) return std::unexpected(std::move(ws.error()));
    const auto kind = args->kind.value_or("all");
    if (kind != "all" && kind != "requests" && kind != "logs")
        return std::unexpected(ToolError::failed(fmt::format("kind is all, requests or logs, not '{}'", kind)));
    const bool want_logs = kind != "requests";
    const bool want_requests = kind != "logs";
    const auto limit =
        std::max<std::uint64_t>(std::min(args->limit.value_or(kConsoleDefaultLimit), kConsoleMaxLimit), 1);
    const auto body_chars = std::min(args->max_body_chars.value_or(kConsoleDefaultBody), kConsoleMaxBody);
    const bool details = args->details.value_or(true);
    TrafficFilter filter;
    filter.include_requests = want_requests;
    filter.include_logs = want_logs;
    filter.errors_only = args->errors_only;
    filter.needle = lower_unicode(text::trim(args->search));

    // Every secret the user has, not only the active environment's: an entry may have been sent
    // under another environment, and a search must not find any secret's value.
    auto secrets = gather_agent_redactions(api);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    const auto scope = send::send_scope(api, *ws);
    filter.base = *scope.redactions;
    session::merge_missing_redactions(filter.base, *secrets);
    TrafficWalk walk(api.send_state().console->entries(), limit);
    std::vector<std::pair<send::ConsoleEntry, session::Redactor>> kept;
    while (auto e = next_traffic_match(walk, filter)) {
        session::Redactor r(entry_redactions(filter.base, *e));
        kept.emplace_back(std::move(*e), std::move(r));
    }
    std::reverse(kept.begin(), kept.end());

    Json lines = Json::array();
    for (const auto& [entry, r] : kept) {
        const auto* e = &entry;
        Json line = Json::object();
        line["id"] = e->id;
        line["time"] = time_text_ns(static_cast<__int128>(e->at) * 1'000'000);
        line["source"] = std::string(source_text(e->source));
        line["request"] = e->label ? Json(*e->label) : Json(nullptr);
        if (const auto* log = std::get_if<send::LogItem>(&e->item)) {
            line["type"] = "log";
            line["level"] = log->level;
            line["message"] = r.redact_text(log->message);
            lines.push_back(std::move(line));
            continue;
        }
        const auto& ex = std::get<send::ExchangeItem>(e->item);
        line["type"] = "request";
        line["protocol"] = ex.protocol;
        line["method"] = ex.method;
        line["url"] = r.redact_text(ex.url);
        line["status"] = ex.status ? Json(*ex.status) : Json(nullptr);
        line["statusText"] = ex.status_text ? Json(*ex.status_text) : Json(nullptr);
        line["error"] = ex.error ? Json(r.redact_text(*ex.error)) : Json(nullptr);
        line["timeMs"] = one_decimal(ex.duration_ms);
        line["size"] = ex.size ? Json(*ex.size) : Json(nullptr);
        if (ex.origin) line["origin"] = *ex.origin;
        // A token request carries the client's credentials in every part: none of them is shown.
        const bool carries_credentials = ex.origin && *ex.origin == kTokenOrigin;
        if (carries_credentials) {
            line["detailsHidden"] = "This request carries credentials.";
        } else if (details && e->details) {
            const auto& d = *e->details;
            line["requestHeaders"] = headers_for_agent(r, rows_of(d.request_headers));
            if (d.request_body) line["requestBody"] = console_body(r, *d.request_body, body_chars);
            if (d.status) {
                line["responseHeaders"] = headers_for_agent(r, rows_of(d.response_headers));
                if (d.response_body) line["responseBody"] = console_body(r, *d.response_body, body_chars);
            }
            if (d.remote_addr) line["remoteAddress"] = *d.remote_addr;
        }
        lines.push_back(std::move(line));
    }
    const auto count = lines.size();
    return ToolOutput{plural(count, "line"), Json{{"lines", std::move(lines)}}, std::nullopt};
}

}  // namespace tavrel::api::agents
