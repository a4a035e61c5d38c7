#include "formats/openapi/mock.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "formats/openapi/import.hpp"
#include "formats/openapi/operation.hpp"
#include "formats/openapi/text.hpp"

namespace tavrel::formats::openapi {

namespace {

std::string route_path(std::string_view key) {
    std::string out = key.starts_with("/") ? "" : "/";
    std::size_t i = 0;
    while (i < key.size()) {
        std::size_t open = key.find('{', i);
        std::size_t close = open == std::string_view::npos ? open : key.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(key.substr(i, open - i));
        std::string_view name = key.substr(open + 1, close - open - 1);
        if (name.empty()) out += "{}";
        else out += ":" + std::string(name);
        i = close + 1;
    }
    out.append(key.substr(std::min(i, key.size())));
    return out;
}

std::optional<std::uint16_t> success_code(std::string_view key) {
    if (key.starts_with("+")) key.remove_prefix(1);
    if (key.empty() || key.front() == '+' || key.front() == '-') return std::nullopt;
    std::uint16_t v = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
    if (ec != std::errc{} || p != key.data() + key.size() || v < 200 || v > 299) return std::nullopt;
    return v;
}

std::string body_of(OpenApiImportContext& ctx, const Json& value) {
    auto c = clone_example(ctx, value);
    return sample_body_text(c ? &*c : nullptr);
}

void swagger2_content(OpenApiImportContext& ctx, const Json& op, const Json& response, MockOperation& m) {
    std::vector<std::string> produces;
    const Json* p = member(op, "produces");
    if (!p || !p->is_array()) p = member(*ctx.document, "produces");
    if (p && p->is_array())
        for (const auto& e : *p)
            if (e.is_string()) produces.push_back(e.get<std::string>());
    if (const Json* examples = member(response, "examples"); examples && examples->is_object() && !examples->empty()) {
        auto chosen = examples->begin();
        for (auto it = examples->begin(); it != examples->end(); ++it)
            if (is_json_media_type(media_type_essence(it.key()))) {
                chosen = it;
                break;
            }
        m.content_type = chosen.key();
        if (chosen.value().is_string() && !is_json_media_type(media_type_essence(chosen.key()))) {
            const auto& s = chosen.value().get_ref<const std::string&>();
            if (charge_bytes(ctx, s.size())) m.body = s;
        } else {
            m.body = body_of(ctx, chosen.value());
        }
        return;
    }
    const Json* schema = member(response, "schema");
    if (!schema) return;
    std::optional<std::string> json_type, xml_type;
    for (const auto& t : produces) {
        std::string e = media_type_essence(t);
        if (!json_type && is_json_media_type(e)) json_type = t;
        if (!xml_type && is_xml_media_type(e)) xml_type = t;
    }
    if (!json_type && xml_type) {
        m.content_type = *xml_type;
        return;
    }
    m.content_type = json_type ? *json_type : "application/json";
    m.body = schema_body_text(ctx, *schema);
}

void openapi3_content(OpenApiImportContext& ctx, const Json& response, const std::string& label, MockOperation& m) {
    const Json* content = member(response, "content");
    if (!content || !content->is_object() || content->empty()) return;
    auto chosen = content->end();
    for (auto it = content->begin(); it != content->end(); ++it)
        if (media_type_essence(it.key()) == "application/json") {
            chosen = it;
            break;
        }
    if (chosen == content->end())
        for (auto it = content->begin(); it != content->end(); ++it)
            if (is_json_media_type(media_type_essence(it.key()))) {
                chosen = it;
                break;
            }
    if (chosen == content->end()) chosen = content->begin();
    const std::string key = chosen.key();
    const std::string essence = media_type_essence(key);
    const Json& media = chosen.value();
    std::optional<Json> value;
    if (const Json* e = member(media, "example"); e && !e->is_null()) {
        value = clone_example(ctx, *e);
    } else {
        bool found = false;
        if (const Json* examples = member(media, "examples"); examples && examples->is_object())
            for (const auto& [k, ex] : examples->items()) {
                const Json* r = resolve_ref(ctx, ex);
                if (!r || !r->is_object()) continue;
                if (const Json* v = member(*r, "value")) {
                    value = clone_example(ctx, *v);
                    found = true;
                    break;
                }
            }
        if (!found)
            if (const Json* schema = member(media, "schema")) {
                ctx.reset_sample_limits();
                value = schema_sample(ctx, *schema, "", 0);
            }
    }
    const bool json = is_json_media_type(essence);
    if (value) {
        if (value->is_string() && !json && essence != "*/*") m.body = value->get<std::string>();
        else if (is_xml_media_type(essence) && !json) m.body.clear();
        else m.body = sample_body_text(&*value);
    }
    m.content_type = essence == "*/*" ? std::string("application/json") : key;
    if (!json && essence != "*/*" && !is_xml_media_type(essence) && !essence.starts_with("text/") && !m.body.empty())
        add_import_warning(ctx, fmt::format("{}: response type \"{}\" was mocked as text", label, key));
}

MockOperation mock_operation(OpenApiImportContext& ctx, const std::string& path, const std::string& method,
                             const Json& op) {
    const std::uint64_t before = ctx.budget;
    MockOperation m;
    m.method = text::ascii_upper(method);
    const std::string label = m.method + " " + path;
    m.name = operation_name(op, label);
    m.path = route_path(path);

    const Json* responses = member(op, "responses");
    const Json* chosen = nullptr;
    if (responses && responses->is_object()) {
        std::optional<std::uint16_t> best;
        for (const auto& [k, v] : responses->items())
            if (auto code = success_code(text::trim(k)); code && (!best || *code < *best)) {
                best = code;
                chosen = &v;
            }
        if (best) m.status = *best;
        for (std::string_view fallback : {"2XX", "default"})
            for (const auto& [k, v] : responses->items())
                if (!chosen && (fallback == "2XX" ? text::iequals(text::trim(k), fallback) : text::trim(k) == fallback))
                    chosen = &v;
    }
    if (chosen) {
        const Json* response = resolve_ref(ctx, *chosen);
        if (response && m.status != 204 && m.status != 205) {
            if (ctx.swagger2) swagger2_content(ctx, op, *response, m);
            else openapi3_content(ctx, *response, label, m);
        }
    }
    const std::uint64_t cost = m.path.size() + m.body.size() + m.name.size() + 64;
    ctx.budget = std::min(ctx.budget, before > cost ? before - cost : 0);
    return m;
}

}  // namespace

MockOperations openapi_mock_operations(OpenApiImportContext& ctx) {
    ctx.sample_mode = SampleMode::response;
    MockOperations out;
    std::uint64_t skipped = 0;
    for_each_operation(ctx, [&](const std::string& path, const Json&, const std::string& method, const Json& op) {
        if (!op.is_object()) return;
        if (ctx.budget == 0) {
            ++skipped;
            return;
        }
        out.operations.push_back(mock_operation(ctx, path, method, op));
    });
    out.warnings = closing_warnings(ctx, out.operations.empty(), "examples", skipped);
    return out;
}

std::expected<MockRoutes, std::string> mock_routes_from_openapi(std::string_view text) {
    auto doc = parse_api_document(text);
    if (!doc) return std::unexpected(doc.error());
    auto version = detect_openapi_version(*doc);
    if (!version) return std::unexpected(version.error());
    OpenApiImportContext ctx(*doc, *version == OpenApiVersion::swagger2);
    auto ops = openapi_mock_operations(ctx);
    MockRoutes out;
    out.warnings = std::move(ops.warnings);
    for (auto& op : ops.operations) {
        workspace::MockRoute r;
        r.method = std::move(op.method);
        r.path = std::move(op.path);
        r.name = std::move(op.name);
        r.status = op.status;
        r.body = std::move(op.body);
        if (op.content_type) r.headers.push_back({"Content-Type", *op.content_type, true, {}});
        out.routes.push_back(std::move(r));
    }
    return out;
}

std::vector<workspace::MockRoute> mock_routes_from_requests(const std::vector<workspace::Request>& requests) {
    std::vector<workspace::MockRoute> out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& req : requests) {
        if (req.kind != workspace::RequestKind::http) continue;
        std::string method = req.method.empty() ? "GET" : req.method;
        std::string path;
        if (auto u = url::parse(req.url)) {
            path = u->pathname();
        } else {
            // Templates and relative addresses: the text after the authority, up to the query.
            std::string_view s = req.url;
            if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
            else if (s.starts_with("{{") && s.find("}}") != std::string_view::npos) s.remove_prefix(s.find("}}") + 2);
            auto slash = s.find('/');
            s = slash == std::string_view::npos ? std::string_view("/") : s.substr(slash);
            path = std::string(s.substr(0, s.find_first_of("?#")));
        }
        if (path.empty()) path = "/";
        if (!seen.insert({method, path}).second) continue;
        workspace::MockRoute r;
        r.name = req.name;
        r.method = std::move(method);
        r.path = std::move(path);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tavrel::formats::openapi
