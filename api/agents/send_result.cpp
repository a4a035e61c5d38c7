#include "api/agents/send_result.hpp"

#include <cmath>

#include "api/agents/text_forms.hpp"

namespace tavrel::api::agents {

namespace {

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<results::HeaderField>& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(headers.size());
    for (const auto& h : headers) out.emplace_back(h.name, h.value);
    return out;
}

std::vector<std::string> header_list(const session::Redactor& r, const std::vector<results::HeaderField>& headers) {
    return r.redact_headers(pairs(headers));
}

}  // namespace

AgentSendResult send_result_for_agent(const results::SendResult& outcome, const session::Redactor& r,
                                      std::uint64_t body_chars) {
    const auto& head = outcome.meta;
    const auto& body = outcome.body;
    AgentSendResult out;
    out.status = head.status;
    out.status_text = head.status_text;
    out.time_ms = std::round(outcome.timing.total_ms * 10.0) / 10.0;
    out.url = r.redact_text(head.url);
    out.http_version = head.http_version;
    out.headers = header_list(r, head.headers);

    bool cut = false;
    const auto& shown = body.pretty ? body.pretty : body.text;
    if (shown) {
        // A body the send kept only in part may end inside a secret: its tail goes first.
        const bool kept_in_part = body.display_truncated || body.download_truncated;
        auto text = kept_in_part ? session::redact_cut_body(r, *shown) : r.redact_text(*shown);
        auto limited = truncate_chars(text, body_chars);
        cut = limited.truncated;
        out.body = std::move(limited.text);
    }
    out.body_size = body.size;
    out.content_type = body.content_type;
    if (body.kind != results::BodyKind::text) out.body_kind = body.kind;
    out.body_truncated = cut || body.display_truncated || body.download_truncated;
    for (const auto& hop : head.redirects)
        out.redirects.push_back(std::to_string(hop.status) + " " + r.redact_text(hop.url));
    out.request = {head.request.method, r.redact_text(head.request.url), header_list(r, head.request.headers)};
    for (const auto& n : outcome.unresolved) out.unresolved_variables.push_back(r.redact_text(n));
    if (outcome.scripts) {
        const auto& s = *outcome.scripts;
        out.tests = r.redact_json(rec::to_value(s.tests));
        for (const auto& c : s.console) out.console.push_back(r.redact_text(c.message));
        if (!s.errors.empty()) out.script_errors = r.redact_json(rec::to_value(s.errors));
    }
    return out;
}

}  // namespace tavrel::api::agents

TAVREL_RECORD_INSTANTIATE(tavrel::api::agents::AgentSentRequest)
TAVREL_RECORD_INSTANTIATE(tavrel::api::agents::AgentFilterInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::agents::AgentSendResult)
