#include "api/script/request_view.hpp"

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::script {

namespace http = engine::http;
using workspace::BodyType;

namespace {

std::vector<sc::ScriptHeader> enabled_rows(const std::vector<workspace::KeyValue>& rows) {
    std::vector<sc::ScriptHeader> out;
    for (const auto& r : rows)
        if (r.enabled) out.push_back({r.key, r.value});
    return out;
}

bool has_name(const std::vector<sc::ScriptHeader>& rows, std::string_view name) {
    for (const auto& r : rows)
        if (text::iequals(r.key, name)) return true;
    return false;
}

// The first `cap` bytes as text: a character the cut splits shows as U+FFFD, as any other
// invalid sequence does.
std::string lossy_prefix(std::string_view bytes, std::size_t cap) { return http::utf8::lossy(bytes.substr(0, cap)); }

template <class Row>
std::vector<Row> disabled_of(const std::vector<Row>& rows) {
    std::vector<Row> out;
    for (const auto& r : rows)
        if (!r.enabled) out.push_back(r);
    return out;
}

bool same_rows(const std::vector<sc::ScriptHeader>& a, const std::vector<sc::ScriptHeader>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value) return false;
    return true;
}

bool same_form(const std::vector<sc::ScriptField>& a, const std::vector<sc::ScriptField>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value || a[i].type != b[i].type || a[i].src != b[i].src)
            return false;
    return true;
}

void apply_body(workspace::Request& request, const sc::ScriptRequest& given, const sc::ScriptRequest& reported) {
    auto& body = request.body;
    auto mode = reported.mode;
    if (mode.empty()) {
        if (reported.body.empty()) {
            if (!given.mode.empty()) body.type = BodyType::none;
            return;
        }
        mode = "raw";
    }
    const bool mode_changed = mode != given.mode;
    if (mode == "raw") {
        if (!mode_changed && reported.body == given.body) return;
        body.text = reported.body;
        if (body.type == BodyType::json || body.type == BodyType::text || body.type == BodyType::xml) return;
        const auto lead = text::trim_start(reported.body);
        body.type = !lead.empty() && (lead.front() == '{' || lead.front() == '[') ? BodyType::json : BodyType::text;
        return;
    }
    if (mode == "urlencoded") {
        if (!mode_changed && same_form(reported.form, given.form)) return;
        body.type = BodyType::form_urlencoded;
        auto disabled = disabled_of(body.form);
        body.form.clear();
        for (const auto& f : reported.form) body.form.push_back({f.key, f.value, true, {}});
        body.form.insert(body.form.end(), disabled.begin(), disabled.end());
        return;
    }
    if (mode == "formdata") {
        if (!mode_changed && same_form(reported.form, given.form)) return;
        body.type = BodyType::multipart;
        const auto saved = body.multipart;
        body.multipart.clear();
        for (const auto& f : reported.form) {
            const bool file = f.type == "file";
            const auto& value = file ? f.src : f.value;
            const workspace::MultipartField* match = nullptr;
            for (const auto& s : saved)
                if (s.enabled && s.key == f.key && s.file == file && s.value == value) {
                    match = &s;
                    break;
                }
            if (match) body.multipart.push_back(*match);
            else body.multipart.push_back({f.key, value, file, std::nullopt, true});
        }
        for (const auto& s : saved)
            if (!s.enabled) body.multipart.push_back(s);
    }
    // graphql, file and unknown modes leave the body as saved.
}

}  // namespace

BodyForm script_body_form(const workspace::Request& request) {
    const auto& b = request.body;
    BodyForm out;
    switch (b.type) {
        case BodyType::none: break;
        case BodyType::json:
        case BodyType::text:
        case BodyType::xml:
            out.body = b.text;
            out.mode = "raw";
            break;
        case BodyType::form_urlencoded:
            out.mode = "urlencoded";
            for (const auto& f : b.form)
                if (f.enabled) out.form.push_back({f.key, f.value, "text", ""});
            break;
        case BodyType::multipart:
            out.mode = "formdata";
            for (const auto& f : b.multipart) {
                if (!f.enabled) continue;
                if (f.file) out.form.push_back({f.key, "", "file", f.value});
                else out.form.push_back({f.key, f.value, "text", ""});
            }
            break;
        case BodyType::binary: out.mode = "file"; break;
        case BodyType::graphql: out.mode = "graphql"; break;
    }
    return out;
}

sc::ScriptRequest script_request_view(const workspace::Request& request) {
    sc::ScriptRequest out;
    out.url = request.url;
    out.method = request.method;
    out.headers = enabled_rows(request.headers);
    auto form = script_body_form(request);
    out.body = std::move(form.body);
    out.mode = std::move(form.mode);
    out.form = std::move(form.form);
    out.path_variables = enabled_rows(request.path_params);
    out.description = request.docs;
    return out;
}

sc::ScriptRequest post_response_request_view(const http::EngineRequest& sent, const http::HttpResponse& response,
                                             const workspace::Request& saved, const workspace::ResolveContext& values) {
    std::vector<sc::ScriptHeader> headers;
    for (const auto& [k, v] : sent.headers) headers.push_back({http::utf8::lossy(k), http::utf8::lossy(v)});
    if (response.head.redirects.empty())
        for (const auto& [k, v] : response.head.connection.request_headers)
            if (!has_name(headers, k)) headers.push_back({http::utf8::lossy(k), http::utf8::lossy(v)});
    if (!has_name(headers, "host"))
        if (auto u = url::parse(text::trim(sent.url)); u && u->has_host())
            headers.push_back({"Host", u->port ? u->host + ":" + std::to_string(*u->port) : u->host});

    auto out = script_request_view(saved);
    out.url = sent.url;
    out.method = sent.method;
    out.headers = std::move(headers);
    out.body = lossy_prefix(sent.body_view(), sent_body_view_bytes);
    for (auto& p : out.path_variables) {
        workspace::Unresolved left;
        p.value = workspace::render_template(values, p.value, left);
    }
    return out;
}

sc::ScriptResponse script_response_view(const http::HttpResponse& response, std::size_t body_cap) {
    sc::ScriptResponse out;
    out.code = response.head.status;
    out.status = response.head.status_text;
    for (const auto& [k, v] : response.head.headers)
        out.headers.push_back({http::utf8::lossy(k), http::utf8::lossy(v)});
    out.body = lossy_prefix(response.body, body_cap);
    out.response_size = response.body.size();
    out.response_time = response.timing.total_ms;
    return out;
}

void apply_script_request_edits(workspace::Request& request, const sc::ScriptRequest& given,
                                const sc::ScriptRequest& reported) {
    if (reported.url != given.url) request.url = reported.url;
    if (reported.method != given.method) request.method = reported.method;
    if (!same_rows(reported.headers, given.headers)) {
        auto disabled = disabled_of(request.headers);
        request.headers.clear();
        for (const auto& h : reported.headers) request.headers.push_back({h.key, h.value, true, {}});
        request.headers.insert(request.headers.end(), disabled.begin(), disabled.end());
    }
    if (!same_rows(reported.path_variables, given.path_variables)) {
        const auto saved = request.path_params;
        request.path_params.clear();
        for (const auto& p : reported.path_variables) {
            const workspace::KeyValue* match = nullptr;
            for (const auto& s : saved)
                if (s.enabled && s.key == p.key) {
                    match = &s;
                    break;
                }
            workspace::KeyValue row = match ? *match : workspace::KeyValue{p.key, {}, true, {}};
            row.value = p.value;
            request.path_params.push_back(std::move(row));
        }
        for (const auto& s : saved)
            if (!s.enabled) request.path_params.push_back(s);
    }
    apply_body(request, given, reported);
}

}  // namespace tavrel::api::script
