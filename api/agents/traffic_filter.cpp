#include "api/agents/traffic_filter.hpp"

#include <variant>

#include "api/agents/text_forms.hpp"

namespace tavrel::api::agents {

namespace {

using HeaderRows = std::vector<std::pair<std::string, std::string>>;

HeaderRows rows_of(const engine::http::Headers& headers) {
    HeaderRows out;
    out.reserve(headers.size());
    for (const auto& h : headers) out.emplace_back(h.name, h.value);
    return out;
}

bool passes_kind(const send::ConsoleEntry& e, const TrafficFilter& f) {
    if (const auto* log = std::get_if<send::LogItem>(&e.item))
        return f.include_logs && (!f.errors_only || log->level == "error");
    const auto& ex = std::get<send::ExchangeItem>(e.item);
    return f.include_requests && (!f.errors_only || ex.error || (ex.status && *ex.status >= 400));
}

bool passes_search(const send::ConsoleEntry& e, const TrafficFilter& f) {
    if (f.needle.empty()) return true;
    const session::Redactor r(entry_redactions(f.base, e));
    if (e.label && redacted_text_contains(f.needle, r, *e.label)) return true;
    if (const auto* log = std::get_if<send::LogItem>(&e.item)) return redacted_text_contains(f.needle, r, log->message);
    const auto& ex = std::get<send::ExchangeItem>(e.item);
    if (redacted_text_contains(f.needle, r, ex.url)) return true;
    return ex.error && redacted_text_contains(f.needle, r, *ex.error);
}

}  // namespace

session::RedactionList entry_redactions(const session::RedactionList& base, const send::ConsoleEntry& entry) {
    session::RedactionList list = base;
    // The secrets of the send that wrote the entry, as they were then.
    if (entry.redactions) session::merge_missing_redactions(list, *entry.redactions);
    if (!std::holds_alternative<send::ExchangeItem>(entry.item) || !entry.details) return list;
    session::add_header_redactions(list, rows_of(entry.details->request_headers));
    if (entry.details->status) session::add_header_redactions(list, rows_of(entry.details->response_headers));
    return list;
}

bool redacted_text_contains(std::string_view needle, const session::Redactor& redactor, std::string_view text) {
    return lower_unicode(redactor.redact_text(text)).find(needle) != std::string::npos;
}

std::optional<send::ConsoleEntry> next_traffic_match(TrafficWalk& walk, const TrafficFilter& filter) {
    if (walk.left == 0) return std::nullopt;
    --walk.left;
    while (walk.untaken > 0) {
        auto& e = walk.entries[--walk.untaken];
        if (!passes_kind(e, filter) || !passes_search(e, filter)) continue;
        return std::move(e);
    }
    return std::nullopt;
}

}  // namespace tavrel::api::agents
