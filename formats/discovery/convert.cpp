#include "formats/discovery/convert.hpp"

#include <set>
#include <string>
#include <string_view>

#include "core/text/case.hpp"
#include "formats/postman/fields.hpp"

namespace tavrel::formats::discovery {

namespace {

using postman::member;
using postman::text_member;

constexpr std::string_view google_auth_url = "https://accounts.google.com/o/oauth2/auth";
constexpr std::string_view google_token_url = "https://oauth2.googleapis.com/token";
// Resources nest far less deep than this in practice; the bound keeps a hostile document finite.
constexpr int max_resource_depth = 32;

std::string schema_ref(std::string_view name) { return "#/components/schemas/" + std::string(name); }

// A Discovery schema as an OpenAPI schema: "$ref" names a schema, "required" on a property is a
// flag (dropped: OpenAPI lists required properties), "type": "any" means no type.
Json convert_schema(const Json& s, int depth = 0) {
    if (!s.is_object() || depth > 64) return s.is_object() ? Json::object() : s;
    Json out = Json::object();
    for (const auto& [key, value] : s.items()) {
        if (key == "$ref" && value.is_string()) {
            out["$ref"] = value.get_ref<const std::string&>().starts_with("#")
                              ? value.get<std::string>()
                              : schema_ref(value.get_ref<const std::string&>());
        } else if (key == "properties" && value.is_object()) {
            Json props = Json::object();
            for (const auto& [name, prop] : value.items()) props[name] = convert_schema(prop, depth + 1);
            out["properties"] = std::move(props);
        } else if ((key == "items" || key == "additionalProperties") && value.is_object()) {
            out[key] = convert_schema(value, depth + 1);
        } else if (key == "type" && value == "any") {
            continue;
        } else if (key == "required" && value.is_boolean()) {
            continue;
        } else if (key == "id" || key == "location" || key == "annotations" || key == "repeated") {
            continue;
        } else {
            out[key] = value;
        }
    }
    return out;
}

Json parameter(const std::string& name, const Json& p, std::string_view in) {
    Json out = Json::object();
    out["name"] = name;
    out["in"] = in;
    if (in == "path" || postman::truthy(member(p, "required"))) out["required"] = true;
    if (auto d = text_member(p, "description"); !d.empty()) out["description"] = d;
    Json schema = convert_schema(p);
    schema.erase("description");
    if (postman::truthy(member(p, "repeated"))) schema = Json{{"type", "array"}, {"items", std::move(schema)}};
    out["schema"] = std::move(schema);
    return out;
}

// The names between braces in a path ("{+name}" and "{name}" alike), in order.
std::vector<std::string> template_names(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t at = path.find('{'); at != std::string_view::npos; at = path.find('{', at + 1)) {
        auto end = path.find('}', at);
        if (end == std::string_view::npos) break;
        std::string_view name = path.substr(at + 1, end - at - 1);
        if (!name.empty() && (name.front() == '+' || name.front() == '/' || name.front() == '#')) name.remove_prefix(1);
        names.emplace_back(name);
    }
    return names;
}

std::string plain_template(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == '{' && i + 1 < path.size() && (path[i + 1] == '+' || path[i + 1] == '/' || path[i + 1] == '#'))
            ++i;
    }
    return out;
}

struct Converter {
    Json paths = Json::object();
    bool has_oauth2 = false;

    void method(const std::string& tag, const Json& m) {
        if (!m.is_object()) return;
        const std::string http = text::ascii_lower(text_member(m, "httpMethod"));
        std::string path = text_member(m, "flatPath");
        if (path.empty()) path = text_member(m, "path");
        if (http.empty() || path.empty()) return;
        std::string key = plain_template(path);
        if (!key.starts_with('/')) key.insert(key.begin(), '/');

        Json op = Json::object();
        if (auto id = text_member(m, "id"); !id.empty()) op["operationId"] = id;
        if (!tag.empty()) op["tags"] = Json::array({tag});
        if (auto d = text_member(m, "description"); !d.empty()) op["description"] = d;

        Json params = Json::array();
        const auto in_path = template_names(path);
        std::set<std::string> named(in_path.begin(), in_path.end());
        std::set<std::string> given;
        if (const Json* ps = member(m, "parameters"); ps && ps->is_object()) {
            // Path parameters in the method's order first, as Discovery lists them.
            for (const auto& [name, p] : ps->items()) {
                const std::string location = text_member(p, "location");
                if (location == "path") {
                    if (!named.contains(name)) continue;  // a parameter of "path" that "flatPath" splits up
                    given.insert(name);
                    params.push_back(parameter(name, p, "path"));
                } else if (location == "query") {
                    params.push_back(parameter(name, p, "query"));
                }
            }
        }
        for (const auto& name : in_path)
            if (!given.contains(name)) {
                given.insert(name);
                params.push_back(
                    Json{{"name", name}, {"in", "path"}, {"required", true}, {"schema", Json{{"type", "string"}}}});
            }
        if (!params.empty()) op["parameters"] = std::move(params);

        if (const Json* req = member(m, "request"); req && req->is_object()) {
            Json schema = convert_schema(*req);
            op["requestBody"] = Json{{"content", Json{{"application/json", Json{{"schema", std::move(schema)}}}}}};
        }
        Json ok = Json{{"description", "Successful response"}};
        if (const Json* resp = member(m, "response"); resp && resp->is_object())
            ok["content"] = Json{{"application/json", Json{{"schema", convert_schema(*resp)}}}};
        op["responses"] = Json{{"200", std::move(ok)}};

        if (const Json* scopes = member(m, "scopes"); scopes && scopes->is_array() && has_oauth2)
            op["security"] = Json::array({Json{{"oauth2", *scopes}}, Json{{"apiKey", Json::array()}}});

        Json& item = paths[key];
        if (!item.is_object()) item = Json::object();
        if (!item.contains(http)) item[http] = std::move(op);
    }

    void methods(const std::string& tag, const Json* ms) {
        if (!ms || !ms->is_object()) return;
        for (const auto& [name, m] : ms->items()) method(tag, m);
    }

    void resources(const std::string& prefix, const Json* rs, int depth) {
        if (!rs || !rs->is_object() || depth > max_resource_depth) return;
        for (const auto& [name, r] : rs->items()) {
            const std::string tag = prefix.empty() ? name : prefix + "." + name;
            methods(tag, member(r, "methods"));
            resources(tag, member(r, "resources"), depth + 1);
        }
    }
};

}  // namespace

bool is_discovery_document(const Json& d) {
    return d.is_object() && d.contains("discoveryVersion") && !d.contains("openapi") && !d.contains("swagger");
}

Json discovery_to_openapi(const Json& d) {
    Json out = Json::object();
    out["openapi"] = "3.0.3";
    Json info = Json::object();
    std::string title = text_member(d, "title");
    if (title.empty()) title = text_member(d, "name");
    info["title"] = title;
    info["version"] = text_member(d, "version");
    if (auto desc = text_member(d, "description"); !desc.empty()) info["description"] = desc;
    out["info"] = std::move(info);

    std::string root = text_member(d, "rootUrl");
    std::string service = text_member(d, "servicePath");
    std::string server = root.empty() ? text_member(d, "baseUrl") : root + service;
    if (!server.empty()) out["servers"] = Json::array({Json{{"url", server}}});

    Converter c;
    Json schemes = Json::object();
    Json security = Json::array();
    if (const Json* auth = member(d, "auth"); auth && member(*auth, "oauth2")) {
        c.has_oauth2 = true;
        Json scopes = Json::object();
        if (const Json* ss = member(*member(*auth, "oauth2"), "scopes"); ss && ss->is_object())
            for (const auto& [scope, v] : ss->items()) scopes[scope] = text_member(v, "description");
        schemes["oauth2"] = Json{{"type", "oauth2"},
                                 {"flows", Json{{"authorizationCode", Json{{"authorizationUrl", google_auth_url},
                                                                           {"tokenUrl", google_token_url},
                                                                           {"scopes", std::move(scopes)}}}}}};
        security.push_back(Json{{"oauth2", Json::array()}});
    }
    schemes["apiKey"] = Json{{"type", "apiKey"}, {"in", "query"}, {"name", "key"}};
    security.push_back(Json{{"apiKey", Json::array()}});

    c.methods({}, member(d, "methods"));
    c.resources({}, member(d, "resources"), 0);
    out["paths"] = std::move(c.paths);

    Json components = Json::object();
    if (const Json* schemas = member(d, "schemas"); schemas && schemas->is_object()) {
        Json converted = Json::object();
        for (const auto& [name, s] : schemas->items()) converted[name] = convert_schema(s);
        components["schemas"] = std::move(converted);
    }
    components["securitySchemes"] = std::move(schemes);
    out["components"] = std::move(components);
    out["security"] = std::move(security);
    return out;
}

}  // namespace tavrel::formats::discovery
