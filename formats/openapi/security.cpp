#include <fmt/format.h>

#include "core/text/case.hpp"
#include "formats/openapi/context.hpp"
#include "formats/openapi/text.hpp"

namespace tavrel::formats::openapi {

namespace {

using workspace::Auth;

Auth basic_scheme_auth(OpenApiImportContext& ctx) {
    add_auth_variable(ctx, "username", false);
    add_auth_variable(ctx, "password", true);
    return workspace::BasicAuth{"{{username}}", "{{password}}"};
}

std::string join_keys(const Json& obj, std::string_view sep) {
    std::string out;
    if (!obj.is_object()) return out;
    for (const auto& [k, v] : obj.items()) {
        if (!out.empty()) out += sep;
        out += k;
    }
    return out;
}

std::optional<Auth> oauth2_auth(OpenApiImportContext& ctx, const std::string& name, const Json& def) {
    using G = workspace::OAuth2GrantType;
    std::optional<G> grant;
    const Json* flow = nullptr;
    if (ctx.swagger2) {
        if (const std::string* f = string_member(def, "flow")) {
            if (*f == "application") grant = G::client_credentials;
            else if (*f == "password") grant = G::password;
            else if (*f == "accessCode") grant = G::authorization_code;
            else if (*f == "implicit") grant = G::implicit;
            flow = &def;
        }
    } else if (const Json* flows = member(def, "flows"); flows && flows->is_object()) {
        const std::pair<std::string_view, G> order[] = {{"clientCredentials", G::client_credentials},
                                                        {"authorizationCode", G::authorization_code},
                                                        {"password", G::password},
                                                        {"implicit", G::implicit}};
        for (const auto& [key, g] : order) {
            if (const Json* f = member(*flows, key)) {
                grant = g;
                flow = f;
                break;
            }
        }
    }
    if (!grant || !flow) {
        add_import_warning(ctx, fmt::format("OAuth2 scheme \"{}\" has no flow; set up auth manually", name));
        return std::nullopt;
    }
    workspace::OAuth2Config c;
    c.grant_type = *grant;
    if (const std::string* t = string_member(*flow, "tokenUrl")) c.token_url = *t;
    c.client_id = "{{clientId}}";
    c.client_secret = "{{clientSecret}}";
    if (const Json* scopes = member(*flow, "scopes")) c.scope = join_keys(*scopes, " ");
    if (*grant == G::authorization_code || *grant == G::implicit)
        if (const std::string* a = string_member(*flow, "authorizationUrl")) c.auth_url = *a;
    add_auth_variable(ctx, "clientId", false);
    add_auth_variable(ctx, "clientSecret", true);
    if (*grant == G::password) {
        c.username = "{{username}}";
        c.password = "{{password}}";
        add_auth_variable(ctx, "username", false);
        add_auth_variable(ctx, "password", true);
    }
    return Auth{std::move(c)};
}

std::optional<Auth> convert_scheme(OpenApiImportContext& ctx, const std::string& name) {
    const Json* defs = security_definitions(ctx);
    const Json* def = defs ? member(*defs, name) : nullptr;
    if (def) def = resolve_ref(ctx, *def);
    if (!def) {
        add_import_warning(ctx, fmt::format("Security scheme \"{}\" is not defined", name));
        return std::nullopt;
    }
    const std::string* type_p = string_member(*def, "type");
    std::string type = type_p ? *type_p : std::string();
    std::string kind;
    if (type == "http") {
        const std::string* sp = string_member(*def, "scheme");
        std::string scheme = sp ? text::ascii_lower(*sp) : std::string();
        if (scheme == "basic") return basic_scheme_auth(ctx);
        if (scheme == "bearer") {
            add_auth_variable(ctx, "bearerToken", true);
            return Auth{workspace::BearerAuth{"{{bearerToken}}", "Bearer"}};
        }
        if (scheme == "digest") {
            add_auth_variable(ctx, "username", false);
            add_auth_variable(ctx, "password", true);
            return Auth{workspace::DigestAuth{"{{username}}", "{{password}}"}};
        }
        kind = "HTTP " + scheme;
    } else if (type == "basic") {
        return basic_scheme_auth(ctx);
    } else if (type == "apiKey") {
        const std::string* in = string_member(*def, "in");
        std::string where = in ? *in : std::string();
        if (where == "query" || where == "header") {
            add_auth_variable(ctx, "apiKey", true);
            const std::string* key = string_member(*def, "name");
            return Auth{workspace::ApiKeyAuth{
                key ? *key : std::string(), "{{apiKey}}",
                where == "query" ? workspace::AuthLocation::query : workspace::AuthLocation::header}};
        }
        kind = "API key in " + where;
    } else if (type == "oauth2") {
        return oauth2_auth(ctx, name, *def);
    } else {
        kind = type;
    }
    add_import_warning(ctx,
                       fmt::format("Security scheme \"{}\" ({}) is not supported; set up auth manually", name, kind));
    return std::nullopt;
}

}  // namespace

const Json* security_definitions(const OpenApiImportContext& ctx) {
    if (ctx.swagger2) return member(*ctx.document, "securityDefinitions");
    return json_pointer_lookup(*ctx.document, "/components/securitySchemes");
}

void add_auth_variable(OpenApiImportContext& ctx, const std::string& name, bool secret) {
    ctx.auth_variables.insert(name, secret);
}

std::optional<SecurityChoice> security_to_auth(OpenApiImportContext& ctx, const Json& requirements) {
    if (!requirements.is_array()) return std::nullopt;
    for (const auto& req : requirements) {
        if (!req.is_object()) continue;
        for (const auto& [name, scopes] : req.items()) {
            auto memo = ctx.scheme_memo.find(name);
            if (memo == ctx.scheme_memo.end()) memo = ctx.scheme_memo.emplace(name, convert_scheme(ctx, name)).first;
            if (!memo->second) continue;
            SecurityChoice out{name, *memo->second, {}};
            if (auto* o = std::get_if<workspace::OAuth2Config>(&out.auth); o && scopes.is_array()) {
                std::string joined;
                bool any = false;
                for (const auto& s : scopes) {
                    if (!s.is_string()) continue;
                    if (any) joined += ' ';
                    joined += s.get_ref<const std::string&>();
                    any = true;
                }
                if (any) o->scope = std::move(joined);
            }
            for (const auto& [other, v] : req.items())
                if (other != name) out.others.push_back(other);
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace tavrel::formats::openapi
