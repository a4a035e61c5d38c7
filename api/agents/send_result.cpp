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

Json header_list(const session::Redactor& r, const std::vector<results::HeaderField>& headers) {
    Json out = Json::array();
    for (auto& line : r.redact_headers(pairs(headers))) out.push_back(std::move(line));
    return out;
}

}  // namespace

Json set_variables_for_agent(const std::vector<results::SetVariable>& values, const session::Redactor& r) {
    Json out = Json::array();
    for (const auto& v : values) {
        Json e = Json::object();
        e["scope"] = std::string(rec::enum_name(v.scope));
        e["key"] = r.redact_text(v.key);
        if (!v.value) e["value"] = nullptr;
        else if (v.secret) e["value"] = std::string(session::bullets);
        else e["value"] = r.redact_text(*v.value);
        out.push_back(std::move(e));
    }
    return out;
}

Json send_result_for_agent(const results::SendResult& outcome, const session::Redactor& r, std::uint64_t body_chars) {
    const auto& head = outcome.meta;
    const auto& body = outcome.body;
    Json out = Json::object();
    out["status"] = head.status;
    out["statusText"] = head.status_text;
    const double time = std::round(outcome.timing.total_ms * 10.0) / 10.0;
    out["timeMs"] = std::isfinite(time) ? Json(time) : Json(nullptr);
    out["url"] = r.redact_text(head.url);
    out["httpVersion"] = head.http_version;
    out["headers"] = header_list(r, head.headers);

    bool cut = false;
    const auto& shown = body.pretty ? body.pretty : body.text;
    if (shown) {
        // A body the send kept only in part may end inside a secret: its tail goes first.
        const bool kept_in_part = body.display_truncated || body.download_truncated;
        auto text = kept_in_part ? session::redact_cut_body(r, *shown) : r.redact_text(*shown);
        auto limited = truncate_chars(text, body_chars);
        cut = limited.truncated;
        out["body"] = std::move(limited.text);
    } else {
        out["body"] = nullptr;
    }
    out["bodySize"] = body.size;
    out["contentType"] = body.content_type ? Json(*body.content_type) : Json(nullptr);
    if (body.kind != results::BodyKind::text) out["bodyKind"] = std::string(rec::enum_name(body.kind));
    if (cut || body.display_truncated || body.download_truncated) out["bodyTruncated"] = true;
    if (!head.redirects.empty()) {
        Json hops = Json::array();
        for (const auto& hop : head.redirects)
            hops.push_back(std::to_string(hop.status) + " " + r.redact_text(hop.url));
        out["redirects"] = std::move(hops);
    }
    Json sent = Json::object();
    sent["method"] = head.request.method;
    sent["url"] = r.redact_text(head.request.url);
    sent["headers"] = header_list(r, head.request.headers);
    out["request"] = std::move(sent);
    if (!outcome.unresolved.empty()) {
        Json names = Json::array();
        for (const auto& n : outcome.unresolved) names.push_back(r.redact_text(n));
        out["unresolvedVariables"] = std::move(names);
    }
    if (outcome.scripts) {
        const auto& s = *outcome.scripts;
        out["tests"] = r.redact_json(rec::to_value(s.tests));
        if (!s.console.empty()) {
            Json lines = Json::array();
            for (const auto& c : s.console) lines.push_back(r.redact_text(c.message));
            out["console"] = std::move(lines);
        }
        if (!s.errors.empty()) out["scriptErrors"] = r.redact_json(rec::to_value(s.errors));
        if (!s.set_variables.empty()) out["setVariables"] = set_variables_for_agent(s.set_variables, r);
    }
    return out;
}

}  // namespace tavrel::api::agents
