#include "formats/openapi/operation.hpp"

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/openapi/text.hpp"

namespace tavrel::formats::openapi {

namespace {

using workspace::Auth;
using workspace::BodyType;
using workspace::KeyValue;

const Json empty_object = Json::object();

bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// The value text of a parameter's example, charged; empty without one or when it does not fit.
std::string parameter_value(OpenApiImportContext& ctx, const Json& param) {
    const Json* e = find_example(ctx, param);
    if (!e || !charge_json_size(ctx, *e)) return {};
    return value_text(*e);
}

// Keyed by (name, in): a later parameter of the same name and location replaces the earlier one.
using ParameterKey = std::pair<std::string, std::string>;
using ParameterTable = OrderedMap<const Json*, ParameterKey>;

ParameterTable parameter_table(OpenApiImportContext& ctx, const Json& path_item, const Json& operation) {
    ParameterTable table;
    for (const Json* owner : {&path_item, &operation}) {
        const Json* params = member(*owner, "parameters");
        if (!params || !params->is_array()) continue;
        for (const auto& p : *params) {
            const Json* r = resolve_ref(ctx, p);
            if (!r || !r->is_object()) continue;
            const std::string* name = string_member(*r, "name");
            const std::string* in = string_member(*r, "in");
            if (!name || name->empty() || !in || in->empty()) continue;
            table.insert({*name, *in}, r, true);
        }
    }
    return table;
}

std::string in_of(const Json& p) { return *string_member(p, "in"); }
std::string name_of(const Json& p) { return *string_member(p, "name"); }

// The variable of a path template; empty when the name has no letters or digits.
std::string template_variable(std::string_view path, std::size_t open, std::string_view template_name) {
    std::string var = camel_identifier(template_name);
    static constexpr std::string_view generic[] = {"id", "uuid", "slug", "name", "code", "key"};
    if (std::find(std::begin(generic), std::end(generic), var) == std::end(generic)) return var;
    std::string_view before = path.substr(0, open);
    std::size_t slash = before.rfind('/');
    if (slash == std::string_view::npos) return var;
    std::string_view rest = before.substr(0, slash);
    std::string_view piece = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
    if (piece.empty() || piece.find_first_of("{}") != std::string_view::npos) return var;
    std::string prefix = camel_identifier(singular_noun(piece));
    if (prefix.empty()) return var;
    var[0] = text::ascii_upper(var[0]);
    return prefix + var;
}

void fill_path_values(OpenApiImportContext& ctx, const ParameterTable& table,
                      const OrderedMap<std::string>& templates) {
    for (const auto& [template_name, var] : templates.items()) {
        if (var.empty() || ctx.path_values.contains(var)) continue;
        std::optional<std::string> value;
        const Json* const* entry = table.find({template_name, "path"});
        if (entry) {
            const Json& param = **entry;
            if (const Json* e = find_example(ctx, param)) {
                value = charge_json_size(ctx, *e) ? value_text(*e) : std::string();
            } else {
                const Json* schema = member(param, "schema");
                if (!schema) {
                    const Json* content = member(param, "content");
                    if (content && content->is_object() && !content->empty())
                        schema = member(content->begin().value(), "schema");
                }
                schema = resolve_ref(ctx, schema);
                if (!schema && ctx.swagger2) schema = &param;
                if (schema) {
                    ctx.reset_sample_limits();
                    if (auto s = schema_sample(ctx, *schema, template_name, 0)) value = value_text(*s);
                }
            }
        }
        if (!value) {
            auto s = sample_by_type("string", nullptr, template_name);
            value = s ? value_text(*s) : std::string();
        }
        ctx.path_values.insert(var, std::move(*value));
    }
}

Auth operation_auth(OpenApiImportContext& ctx, const Json& operation, const Auth& document_auth) {
    const Json* security = member(operation, "security");
    if (!security || !security->is_array()) return workspace::InheritAuth{};
    bool any = false;
    for (const auto& r : *security)
        if (r.is_object() && !r.empty()) any = true;
    if (!any) return workspace::NoAuth{};
    if (ctx.document_scheme && ctx.document_requirement) {
        for (const auto& r : *security) {
            if (!r.is_object() || !r.contains(*ctx.document_scheme)) continue;
            bool subset = true;
            for (const auto& [k, v] : r.items())
                if (!ctx.document_requirement->contains(k)) subset = false;
            if (!subset) continue;
            bool scopes_ok = true;
            if (!ctx.document_scopes.empty()) {
                const Json& listed = r.at(*ctx.document_scheme);
                if (listed.is_array())
                    for (const auto& s : listed)
                        if (s.is_string() && !ctx.document_scopes.contains(s.get<std::string>())) scopes_ok = false;
            }
            if (scopes_ok) return workspace::InheritAuth{};
        }
    }
    auto choice = security_to_auth(ctx, *security);
    if (!choice) return workspace::InheritAuth{};
    if (!choice->others.empty()) {
        std::string names = choice->scheme;
        for (const auto& o : choice->others) names += " + " + o;
        add_import_warning(
            ctx, fmt::format("Security requirement {} combines several schemes; only one was imported", names));
    }
    if (choice->auth == document_auth) return workspace::InheritAuth{};
    return std::move(choice->auth);
}

std::string json_body_text(OpenApiImportContext& ctx, const Json& media) {
    if (const Json* e = member(media, "example"); e && !e->is_null()) {
        auto v = clone_example(ctx, *e);
        return sample_body_text(v ? &*v : nullptr);
    }
    if (const Json* examples = member(media, "examples"); examples && examples->is_object()) {
        for (const auto& [k, ex] : examples->items()) {
            const Json* r = resolve_ref(ctx, ex);
            if (!r || !r->is_object()) continue;
            if (const Json* v = member(*r, "value")) {
                auto c = clone_example(ctx, *v);
                return sample_body_text(c ? &*c : nullptr);
            }
        }
    }
    if (const Json* schema = member(media, "schema")) return schema_body_text(ctx, *schema);
    return {};
}

void openapi3_body(OpenApiImportContext& ctx, const Json& operation, const std::string& label, workspace::Body& body) {
    const Json* rb = resolve_ref(ctx, member(operation, "requestBody"));
    const Json* content = rb ? member(*rb, "content") : nullptr;
    if (!content || !content->is_object() || content->empty()) return;
    const std::string* key = nullptr;
    const Json* media = nullptr;
    for (const auto& [k, v] : content->items())
        if (media_type_essence(k) == "application/json") {
            key = &k;
            media = &v;
            break;
        }
    if (!key)
        for (const auto& [k, v] : content->items())
            if (is_json_media_type(media_type_essence(k))) {
                key = &k;
                media = &v;
                break;
            }
    if (!key) {
        key = &content->begin().key();
        media = &content->begin().value();
    }
    const std::string essence = media_type_essence(*key);
    if (is_json_media_type(essence) || essence == "*/*") {
        body.type = BodyType::json;
        body.text = json_body_text(ctx, *media);
    } else if (essence == "application/x-www-form-urlencoded") {
        body.type = BodyType::form_urlencoded;
        for (auto& f : form_fields(ctx, *media)) body.form.push_back({f.name, f.value, true, f.description});
    } else if (essence.starts_with("multipart/")) {
        body.type = BodyType::multipart;
        for (auto& f : form_fields(ctx, *media))
            body.multipart.push_back({f.name, f.value, f.is_file, f.content_type, true});
    } else if (is_xml_media_type(essence)) {
        body.type = BodyType::xml;
        body.text = example_text(ctx, *media);
    } else if (essence.starts_with("text/")) {
        body.type = BodyType::text;
        body.text = example_text(ctx, *media);
        body.content_type = *key;
    } else if (essence == "application/octet-stream" || is_file_schema(ctx, member(*media, "schema"))) {
        body.type = BodyType::binary;
        body.content_type = *key;
    } else {
        body.type = BodyType::text;
        body.text = example_text(ctx, *media);
        body.content_type = *key;
        add_import_warning(ctx, fmt::format("{}: request body type \"{}\" was imported as plain text", label, *key));
    }
}

void swagger2_body(OpenApiImportContext& ctx, const Json& operation, const ParameterTable& table,
                   workspace::Body& body) {
    const Json* consumes_member = operation.is_object() && operation.contains("consumes")
                                      ? &operation.at("consumes")
                                      : member(*ctx.document, "consumes");
    std::vector<std::string> consumes;
    if (consumes_member && consumes_member->is_array())
        for (const auto& c : *consumes_member)
            if (c.is_string()) consumes.push_back(media_type_essence(c.get_ref<const std::string&>()));
    auto holds = [&](auto pred) { return std::any_of(consumes.begin(), consumes.end(), pred); };

    for (const auto& [k, p] : table.items()) {
        if (in_of(*p) != "body") continue;
        bool json = consumes.empty() || holds([](const std::string& e) { return is_json_media_type(e); });
        bool xml = !json && holds([](const std::string& e) { return is_xml_media_type(e); });
        if (xml) {
            body.type = BodyType::xml;
            return;
        }
        body.type = BodyType::json;
        if (const Json* schema = member(*p, "schema")) body.text = schema_body_text(ctx, *schema);
        return;
    }
    std::vector<FormFieldSpec> fields;
    for (const auto& [k, p] : table.items()) {
        if (in_of(*p) != "formData") continue;
        FormFieldSpec f;
        f.name = name_of(*p);
        const std::string* type = string_member(*p, "type");
        f.is_file = type && *type == "file";
        if (!f.is_file) f.value = parameter_value(ctx, *p);
        f.description = trimmed_string(*p, "description");
        fields.push_back(std::move(f));
    }
    if (fields.empty()) return;
    bool multipart = holds([](const std::string& e) { return e == "multipart/form-data"; }) ||
                     std::any_of(fields.begin(), fields.end(), [](const FormFieldSpec& f) { return f.is_file; });
    if (multipart) {
        body.type = BodyType::multipart;
        for (auto& f : fields) body.multipart.push_back({f.name, f.value, f.is_file, std::nullopt, true});
    } else {
        body.type = BodyType::form_urlencoded;
        for (auto& f : fields) body.form.push_back({f.name, f.value, true, f.description});
    }
}

}  // namespace

std::string operation_name(const Json& operation, std::string_view label) {
    for (std::string_view key : {"summary", "operationId"}) {
        if (const std::string* s = string_member(operation, key)) {
            std::string n = collapse_spaces(*s);
            if (!n.empty()) return n;
        }
    }
    return std::string(label);
}

workspace::Request operation_to_request(OpenApiImportContext& ctx, std::string_view path, std::string_view method,
                                        const Json& path_item, const Json& operation_in, const Auth& document_auth) {
    const Json& op = operation_in.is_object() ? operation_in : empty_object;
    const std::string upper = text::ascii_upper(method);
    const std::string label = fmt::format("{} {}", upper, path);

    workspace::Request req;
    req.name = operation_name(op, label);
    req.method = upper;
    req.openapi = workspace::OpenApiOperation{label, false};

    std::string docs = trimmed_string(op, "description");
    if (is_true(member(op, "deprecated"))) docs = docs.empty() ? "Deprecated." : "Deprecated.\n\n" + docs;
    req.docs = std::move(docs);

    ParameterTable table = parameter_table(ctx, path_item, op);

    // Path templates become variables.
    OrderedMap<std::string> templates;
    std::string url_path = path.starts_with("/") ? std::string() : std::string("/");
    for (std::size_t i = 0; i < path.size();) {
        std::size_t open = path.find('{', i);
        std::size_t close = open == std::string_view::npos ? open : path.find('}', open + 1);
        if (close == std::string_view::npos) {
            url_path.append(path.substr(i));
            break;
        }
        url_path.append(path.substr(i, open - i));
        std::string name(path.substr(open + 1, close - open - 1));
        if (name.empty()) {
            url_path += "{}";
        } else {
            if (!templates.contains(name)) templates.insert(name, template_variable(path, open, name));
            const std::string& var = *templates.find(name);
            url_path += var.empty() ? "{" + name + "}" : "{{" + var + "}}";
        }
        i = close + 1;
    }

    std::string base = "{{baseUrl}}";
    if (!ctx.swagger2) {
        const Json* servers = member(op, "servers");
        if (!servers || !servers->is_array() || servers->empty()) servers = member(path_item, "servers");
        if (servers && servers->is_array() && !servers->empty()) {
            std::string s = normalize_base_url(server_url((*servers)[0]));
            if (s.find("://") != std::string::npos && s != ctx.base_url) base = std::move(s);
        }
    }
    std::string url = base + url_path;

    fill_path_values(ctx, table, templates);

    req.auth = operation_auth(ctx, op, document_auth);

    std::vector<std::string> header_excluded, query_excluded;
    for (const auto& k : ctx.api_key_params) {
        if (k.in_header) header_excluded.push_back(text::ascii_lower(k.name));
        else query_excluded.push_back(k.name);
    }
    const Auth& effective = std::holds_alternative<workspace::InheritAuth>(req.auth) ? document_auth : req.auth;
    if (const auto* key = std::get_if<workspace::ApiKeyAuth>(&effective)) {
        if (key->location == workspace::AuthLocation::query) query_excluded.emplace_back(text::trim(key->key));
        else header_excluded.push_back(text::ascii_lower(text::trim(key->key)));
    }
    auto listed = [](const std::vector<std::string>& list, const std::string& v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };

    std::vector<std::string> query, cookies;
    bool cookie_required = false;
    for (const auto& [k, p] : table.items()) {
        const std::string in = in_of(*p);
        const std::string name = name_of(*p);
        const bool required = is_true(member(*p, "required"));
        if (in == "query") {
            if (listed(query_excluded, std::string(text::trim(name)))) continue;
            std::string value = parameter_value(ctx, *p);
            if (required) query.push_back(escape_keeping_placeholders(name) + "=" + escape_keeping_placeholders(value));
            else req.disabled_params.push_back({name, std::move(value), false, trimmed_string(*p, "description")});
        } else if (in == "header") {
            std::string lower = text::ascii_lower(name);
            if (lower == "accept" || lower == "content-type" || lower == "authorization") continue;
            if (listed(header_excluded, text::ascii_lower(text::trim(name)))) continue;
            req.headers.push_back({name, parameter_value(ctx, *p), required, trimmed_string(*p, "description")});
        } else if (in == "cookie") {
            cookies.push_back(name + "=" + parameter_value(ctx, *p));
            cookie_required = cookie_required || required;
        }
    }
    if (!query.empty()) {
        url += url.find('?') != std::string::npos ? '&' : '?';
        for (std::size_t i = 0; i < query.size(); ++i) url += (i ? "&" : "") + query[i];
    }
    if (!cookies.empty()) {
        std::string value;
        for (std::size_t i = 0; i < cookies.size(); ++i) value += (i ? "; " : "") + cookies[i];
        req.headers.push_back({"Cookie", std::move(value), cookie_required, {}});
    }
    req.url = std::move(url);

    if (ctx.swagger2) swagger2_body(ctx, op, table, req.body);
    else openapi3_body(ctx, op, label, req.body);
    return req;
}

}  // namespace tavrel::formats::openapi
