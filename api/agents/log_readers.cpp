#include "api/agents/log_readers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/server_checks.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/traffic_filter.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/send/console.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/session/servers.hpp"
#include "core/record/record.hpp"
#include "core/text/case.hpp"
#include "core/text/civil_date.hpp"
#include "core/text/trim.hpp"
#include "servers/core/traffic.hpp"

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

// Milliseconds to one decimal, half away from zero; none when absent or not finite.
std::optional<double> one_decimal(std::optional<double> ms) {
    if (!ms || !std::isfinite(*ms)) return std::nullopt;
    const double v = std::round(*ms * 10) / 10;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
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

// An HTTP exchange of the server: "route" and "note" null when there is none.
struct AgentTrafficHttp {
    std::string method;
    std::string path;
    std::optional<std::string> route;
    std::optional<std::string> note;
    std::uint16_t status = 0;
    std::optional<double> duration_ms;
    std::vector<AgentHeader> request_headers;
    std::string request_body;
    std::vector<AgentHeader> response_headers;
    std::string response_body;

    static constexpr std::string_view record_name = "AgentTrafficHttp";
    static constexpr auto fields() {
        using H = AgentTrafficHttp;
        return std::tuple{rec::field("method", &H::method),
                          rec::field("path", &H::path),
                          rec::field("route", &H::route),
                          rec::field("note", &H::note),
                          rec::field("status", &H::status),
                          rec::field("durationMs", &H::duration_ms),
                          rec::field("requestHeaders", &H::request_headers),
                          rec::field("requestBody", &H::request_body),
                          rec::field("responseHeaders", &H::response_headers),
                          rec::field("responseBody", &H::response_body)};
    }
    bool operator==(const AgentTrafficHttp&) const = default;
};

// One entry of a server's traffic: "http", "text" or "binary" by what the entry holds.
struct AgentTrafficEntry {
    std::uint64_t id = 0;
    std::optional<std::string> time;
    servers::TrafficKind kind = servers::TrafficKind::info;
    std::string summary;
    std::optional<std::string> peer;
    std::optional<std::uint64_t> connection;
    std::optional<servers::TrafficDirection> direction;
    std::optional<AgentTrafficHttp> http;
    std::optional<std::string> text;
    std::optional<std::string> binary;  // "3.2 KB of binary data"
    bool truncated = false;

    static constexpr std::string_view record_name = "AgentTrafficEntry";
    static constexpr auto fields() {
        using E = AgentTrafficEntry;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("id", &E::id),
                          rec::field("time", &E::time),
                          rec::field("kind", &E::kind),
                          rec::field("summary", &E::summary),
                          rec::field("peer", &E::peer, o),
                          rec::field("connection", &E::connection, o),
                          rec::field("direction", &E::direction, o),
                          rec::field("http", &E::http, o),
                          rec::field("text", &E::text, o),
                          rec::field("binary", &E::binary, o),
                          rec::field("truncated", &E::truncated, o)};
    }
    bool operator==(const AgentTrafficEntry&) const = default;
};

// What get_server_traffic answers: "lastId" is null while the log is empty.
struct AgentTraffic {
    std::string server;
    std::string url;
    std::vector<AgentTrafficEntry> entries;
    std::optional<std::uint64_t> last_id;
    std::uint64_t older_left_out = 0;

    static constexpr std::string_view record_name = "AgentTraffic";
    static constexpr auto fields() {
        using T = AgentTraffic;
        return std::tuple{rec::field("server", &T::server), rec::field("url", &T::url),
                          rec::field("entries", &T::entries), rec::field("lastId", &T::last_id),
                          rec::field("olderLeftOut", &T::older_left_out)};
    }
    bool operator==(const AgentTraffic&) const = default;
};

AgentTrafficEntry traffic_entry(const servers::TrafficEntry& e, const session::Redactor& r) {
    AgentTrafficEntry out;
    out.id = e.id;
    out.time = time_text_ns(ns_of_ms(e.timestamp));
    out.kind = e.kind;
    out.summary = r.redact_text(e.summary);
    out.peer = e.peer;
    out.connection = e.conn;
    out.direction = e.direction;
    if (e.http) {
        const auto& h = *e.http;
        out.http = AgentTrafficHttp{h.method,
                                    r.redact_text(h.path),
                                    h.route,
                                    h.note,
                                    h.status,
                                    one_decimal(h.duration_ms),
                                    headers_for_agent(r, rows_of(h.request_headers)),
                                    text_for_agent(r, h.request_body),
                                    headers_for_agent(r, rows_of(h.response_headers)),
                                    text_for_agent(r, h.response_body)};
    } else if (e.text) {
        out.text = text_for_agent(r, *e.text);
    } else if (e.base64) {
        out.binary = fmt::format("{} of binary data", format_size(e.size));
    }
    out.truncated = e.truncated;
    return out;
}

// ---- console

std::string_view source_text(send::ConsoleSource s) {
    switch (s) {
        case send::ConsoleSource::user: return "user";
        case send::ConsoleSource::runner: return "runner";
        case send::ConsoleSource::agent: return "agent";
    }
    return "user";
}

// A body of a console entry: {"binary": true, "size"} for one that is not text; otherwise its
// text only when some is asked for.
struct AgentConsoleBody {
    bool binary = false;
    std::optional<std::string> text;
    std::uint64_t size = 0;
    bool truncated = false;

    static constexpr std::string_view record_name = "AgentConsoleBody";
    static constexpr auto fields() {
        using B = AgentConsoleBody;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("binary", &B::binary, o), rec::field("text", &B::text, o),
                          rec::field("size", &B::size), rec::field("truncated", &B::truncated, o)};
    }
    bool operator==(const AgentConsoleBody&) const = default;
};

// A log line of the console.
struct AgentConsoleLog {
    std::uint64_t id = 0;
    std::optional<std::string> time;
    std::string source;
    std::optional<std::string> request;
    std::string type = "log";
    std::string level;
    std::string message;

    static constexpr std::string_view record_name = "AgentConsoleLog";
    static constexpr auto fields() {
        using L = AgentConsoleLog;
        return std::tuple{rec::field("id", &L::id),          rec::field("time", &L::time),
                          rec::field("source", &L::source),  rec::field("request", &L::request),
                          rec::field("type", &L::type),      rec::field("level", &L::level),
                          rec::field("message", &L::message)};
    }
    bool operator==(const AgentConsoleLog&) const = default;
};

// An exchange of the console; its details only when asked for and the entry has them, none of
// them for a token request.
struct AgentConsoleRequest {
    std::uint64_t id = 0;
    std::optional<std::string> time;
    std::string source;
    std::optional<std::string> request;
    std::string type = "request";
    std::string protocol;
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> status_text;
    std::optional<std::string> error;
    std::optional<double> time_ms;
    std::optional<std::uint64_t> size;
    std::optional<std::string> origin;
    std::optional<std::string> details_hidden;
    std::optional<std::vector<std::string>> request_headers;  // "Name: value"
    std::optional<AgentConsoleBody> request_body;
    std::optional<std::vector<std::string>> response_headers;
    std::optional<AgentConsoleBody> response_body;
    std::optional<std::vector<std::string>> redirects;
    std::optional<std::string> remote_address;

    static constexpr std::string_view record_name = "AgentConsoleRequest";
    static constexpr auto fields() {
        using Q = AgentConsoleRequest;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("id", &Q::id),
                          rec::field("time", &Q::time),
                          rec::field("source", &Q::source),
                          rec::field("request", &Q::request),
                          rec::field("type", &Q::type),
                          rec::field("protocol", &Q::protocol),
                          rec::field("method", &Q::method),
                          rec::field("url", &Q::url),
                          rec::field("status", &Q::status),
                          rec::field("statusText", &Q::status_text),
                          rec::field("error", &Q::error),
                          rec::field("timeMs", &Q::time_ms),
                          rec::field("size", &Q::size),
                          rec::field("origin", &Q::origin, o),
                          rec::field("detailsHidden", &Q::details_hidden, o),
                          rec::field("requestHeaders", &Q::request_headers, o),
                          rec::field("requestBody", &Q::request_body, o),
                          rec::field("responseHeaders", &Q::response_headers, o),
                          rec::field("responseBody", &Q::response_body, o),
                          rec::field("redirects", &Q::redirects, o),
                          rec::field("remoteAddress", &Q::remote_address, o)};
    }
    bool operator==(const AgentConsoleRequest&) const = default;
};

// A body as the console keeps it: its text (none for a binary body), its size in bytes as sent
// and whether the console kept only its start. None when there was no body.
std::optional<AgentConsoleBody> console_body(const session::Redactor& r, const std::optional<std::string>& kept,
                                             const std::optional<std::uint64_t>& size, bool cut_by_console,
                                             std::uint64_t max_chars) {
    if (!kept && !size) return std::nullopt;
    AgentConsoleBody out;
    out.size = size.value_or(kept ? kept->size() : 0);
    if (!kept) {
        out.binary = true;
        return out;
    }
    if (max_chars == 0) return out;
    auto shown = truncate_chars(cut_by_console ? session::redact_cut_body(r, *kept) : r.redact_text(*kept), max_chars);
    out.text = std::move(shown.text);
    out.truncated = shown.truncated || cut_by_console;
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

std::vector<AgentHeader> headers_for_agent(const session::Redactor& r, const HeaderRows& headers) {
    std::vector<AgentHeader> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers)
        out.push_back(
            {name, session::is_sensitive_header(name) ? std::string(session::bullets) : r.redact_text(value)});
    return out;
}

std::optional<std::string> time_text_ns(__int128 ns, int first_year) {
    constexpr __int128 kPerSecond = 1'000'000'000;
    constexpr __int128 kPerDay = kPerSecond * 86400;
    __int128 days = ns / kPerDay;
    __int128 rest = ns % kPerDay;
    if (rest < 0) {
        rest += kPerDay;
        --days;
    }
    if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    const auto date = text::civil_from_days(static_cast<std::int64_t>(days));
    if (date.y < first_year || date.y > 9999) return std::nullopt;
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

std::expected<session::RedactionList, ToolError> log_redactions(session::Core& api, const workspace::Workspace& ws) {
    auto secrets = gather_agent_redactions(api);
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    const auto scope = send::send_scope(api, ws);
    auto list = *scope.redactions;
    session::merge_missing_redactions(list, *secrets);
    return list;
}

ToolOutcome read_server_traffic(session::Core& api, Json arguments) {
    auto args = tools::read_tool_args<tools::args::ServerTraffic>(std::move(arguments), "get_server_traffic");
    if (!args) return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(api);
    if (!ws) return std::unexpected(std::move(ws.error()));
    auto found = find_running_server(api, *ws, args->name);
    if (!found)
        return std::unexpected(ToolError::invalid(fmt::format(
            "'{}' is not running (traffic is kept only while a server runs; start_server first)", args->name)));
    // A server that stopped since the lookup has no log.
    auto log = server_traffic_log(api, found->run_id);
    if (!log) return std::unexpected(ToolError::invalid(fmt::format("'{}' is not running", args->name)));
    const auto copy = std::move(*log);

    const auto limit =
        std::max<std::uint64_t>(std::min(args->limit.value_or(kTrafficDefaultLimit), kTrafficMaxLimit), 1);
    std::vector<const servers::TrafficEntry*> selected;
    for (const auto& e : copy)
        if (!args->since_id || e.id > *args->since_id) selected.push_back(&e);
    const std::size_t left_out = selected.size() > limit ? selected.size() - limit : 0;

    const auto hidden = log_redactions(api, *ws);
    if (!hidden) return std::unexpected(hidden.error());
    const session::Redactor r(*hidden);
    AgentTraffic value{found->name, found->url, {}, std::nullopt, left_out};
    for (std::size_t i = left_out; i < selected.size(); ++i) value.entries.push_back(traffic_entry(*selected[i], r));
    if (!copy.empty()) value.last_id = copy.back().id;
    return ToolOutput{plural_entries(value.entries.size()), rec::to_value(value),
                      session::OpenTarget{session::TargetServer{found->server_id}}};
}

ToolOutcome console_for_agent(session::Core& api, Json arguments) {
    auto args = tools::read_tool_args<tools::args::ReadConsole>(std::move(arguments), "read_console");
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

    // A search must not find any secret's value either.
    auto hidden = log_redactions(api, *ws);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    filter.base = std::move(*hidden);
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
        const auto time = time_text_ns(static_cast<__int128>(e->at) * 1'000'000, 0);
        const std::string source(source_text(e->source));
        if (const auto* log = std::get_if<send::LogItem>(&e->item)) {
            AgentConsoleLog line;
            line.id = e->id;
            line.time = time;
            line.source = source;
            line.request = e->label;
            line.level = log->level;
            line.message = r.redact_text(log->message);
            lines.push_back(rec::to_value(line));
            continue;
        }
        const auto& ex = std::get<send::ExchangeItem>(e->item);
        AgentConsoleRequest line;
        line.id = e->id;
        line.time = time;
        line.source = source;
        line.request = e->label;
        line.protocol = ex.protocol;
        line.method = ex.method;
        line.url = r.redact_text(ex.url);
        line.status = ex.status;
        line.status_text = ex.status_text;
        if (ex.error) line.error = r.redact_text(*ex.error);
        line.time_ms = one_decimal(ex.duration_ms);
        line.size = ex.size;
        line.origin = ex.origin;
        // A token request carries the client's credentials in every part: none of them is shown.
        const bool carries_credentials = ex.origin && *ex.origin == kTokenOrigin;
        if (carries_credentials) {
            line.details_hidden = "This request carries credentials.";
        } else if (details && e->details) {
            const auto& d = *e->details;
            line.request_headers = r.redact_headers(rows_of(d.request_headers));
            line.request_body = console_body(r, d.request_body, d.request_body_size, d.request_body_cut, body_chars);
            if (d.status) {
                line.response_headers = r.redact_headers(rows_of(d.response_headers));
                line.response_body =
                    console_body(r, d.response_body, d.response_body_size, d.response_body_cut, body_chars);
            }
            if (!d.redirects.empty()) {
                line.redirects.emplace();
                for (const auto& hop : d.redirects)
                    line.redirects->push_back(fmt::format("{} {} \u2192 {}", hop.status, r.redact_text(hop.url),
                                                          r.redact_text(hop.location)));
            }
            line.remote_address = d.remote_addr;
        }
        lines.push_back(rec::to_value(line));
    }
    const auto count = lines.size();
    return ToolOutput{plural(count, "line"), Json{{"lines", std::move(lines)}}, std::nullopt};
}

}  // namespace tavrel::api::agents
