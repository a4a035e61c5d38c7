#include "formats/postman/import.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/postman/fields.hpp"

namespace tavrel::formats::postman {

namespace {

using workspace::Auth;
using workspace::BodyType;
using workspace::ImportedCollection;
using workspace::ImportedItem;
using workspace::KeyValue;
using workspace::Request;
using workspace::Variable;

// "description" is a text or {"content": ..., "type": ...}.
std::string description_of(const Json& obj) {
    const Json* d = member(obj, "description");
    if (!d) return {};
    if (d->is_object()) return text_member(*d, "content");
    return text_of(d);
}

struct Context {
    ImportedCollection out;
    std::map<std::string, std::string> secret_names;  // value -> variable name
    std::set<std::string> taken;                      // names of the collection's variables
    std::uint32_t scripted_requests = 0;
    std::uint32_t scripted_folders = 0;
    std::set<std::string> ignored_keys;
    std::uint32_t dropped_responses = 0;

    void warn(std::string w) { out.warnings.push_back(std::move(w)); }

    // A credential as a secret collection variable: `{{name}}` stands where the value was. A
    // value that already is one reference, or empty, stays as it is.
    std::string secret(std::string value, std::string_view suggested) {
        std::string_view t = text::trim(value);
        if (t.empty()) return value;
        if (t.starts_with("{{") && t.ends_with("}}") && t.find("{{", 2) == std::string_view::npos) return value;
        if (auto it = secret_names.find(value); it != secret_names.end()) return "{{" + it->second + "}}";
        std::string name(suggested);
        for (int n = 2; taken.contains(name); ++n) name = fmt::format("{}{}", suggested, n);
        taken.insert(name);
        secret_names.emplace(value, name);
        out.variables.push_back(Variable{name, std::move(value), true, true});
        return "{{" + name + "}}";
    }
};

// The settings of an auth kind: an array of {key, value} (format 2.1) or an object (format 2.0).
struct AuthFields {
    const Json* raw = nullptr;

    const Json* get(std::string_view key) const {
        if (!raw) return nullptr;
        if (raw->is_object()) return member(*raw, key);
        if (raw->is_array())
            for (const auto& e : *raw)
                if (e.is_object() && text_member(e, "key") == key) return member(e, "value");
        return nullptr;
    }
    std::string text(std::string_view key) const { return text_of(get(key)); }
    bool flag(std::string_view key) const { return truthy(get(key)); }
};

workspace::OAuth1SignatureMethod oauth1_method(std::string_view s) {
    using M = workspace::OAuth1SignatureMethod;
    if (s == "HMAC-SHA256") return M::hmac_sha256;
    if (s == "HMAC-SHA512") return M::hmac_sha512;
    if (s == "RSA-SHA1") return M::rsa_sha1;
    if (s == "RSA-SHA256") return M::rsa_sha256;
    if (s == "RSA-SHA512") return M::rsa_sha512;
    if (s == "PLAINTEXT") return M::plaintext;
    return M::hmac_sha1;
}

workspace::JwtAlgorithm jwt_algorithm(std::string_view s, workspace::JwtAlgorithm fallback) {
    const auto names = enum_names(workspace::JwtAlgorithm{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return static_cast<workspace::JwtAlgorithm>(i);
    return fallback;
}

// `where` names the owner in warnings ("request \"x\"", "folder \"y\"", "the collection").
Auth read_auth(Context& ctx, const Json* auth, std::string_view where) {
    if (!auth || auth->is_null()) return workspace::InheritAuth{};
    if (!auth->is_object()) return workspace::InheritAuth{};
    const std::string type = text_member(*auth, "type");
    AuthFields f{member(*auth, type)};
    if (type == "noauth") return workspace::NoAuth{};
    if (type == "inherit" || type.empty()) return workspace::InheritAuth{};
    if (type == "basic")
        return workspace::BasicAuth{f.text("username"), ctx.secret(f.text("password"), "basicPassword")};
    if (type == "bearer") {
        workspace::BearerAuth b;
        b.token = ctx.secret(f.text("token"), "bearerToken");
        return b;
    }
    if (type == "apikey") {
        workspace::ApiKeyAuth k;
        k.key = f.text("key");
        k.value = ctx.secret(f.text("value"), "apiKey");
        k.location = f.text("in") == "query" ? workspace::AuthLocation::query : workspace::AuthLocation::header;
        return k;
    }
    if (type == "digest") {
        for (std::string_view k : {"realm", "nonce", "opaque", "qop", "nonceCount", "clientNonce"})
            if (!f.text(k).empty()) {
                ctx.warn(
                    fmt::format("Digest settings other than the user name and password of {} were not imported: "
                                "Tavrel takes them from the server's challenge",
                                where));
                break;
            }
        return workspace::DigestAuth{f.text("username"), ctx.secret(f.text("password"), "digestPassword")};
    }
    if (type == "ntlm") {
        workspace::NtlmAuth n;
        n.username = f.text("username");
        n.password = ctx.secret(f.text("password"), "ntlmPassword");
        n.domain = f.text("domain");
        n.workstation = f.text("workstation");
        return n;
    }
    if (type == "awsv4") {
        workspace::AwsSigV4Config c;
        c.access_key = f.text("accessKey");
        c.secret_key = ctx.secret(f.text("secretKey"), "awsSecretKey");
        c.session_token = ctx.secret(f.text("sessionToken"), "awsSessionToken");
        c.region = f.text("region");
        c.service = f.text("service");
        if (f.flag("addAuthDataToQuery")) c.location = workspace::AuthLocation::query;
        return c;
    }
    if (type == "oauth1") {
        workspace::OAuth1Config c;
        c.consumer_key = f.text("consumerKey");
        c.consumer_secret = ctx.secret(f.text("consumerSecret"), "oauth1ConsumerSecret");
        c.token = f.text("token");
        c.token_secret = ctx.secret(f.text("tokenSecret"), "oauth1TokenSecret");
        c.signature_method = oauth1_method(f.text("signatureMethod"));
        c.private_key = ctx.secret(f.text("privateKey"), "oauth1PrivateKey");
        c.callback = f.text("callback");
        c.verifier = f.text("verifier");
        c.realm = f.text("realm");
        if (f.get("version")) c.include_version = !f.text("version").empty();
        c.include_body_hash = f.flag("includeBodyHash");
        if (f.get("addParamsToHeader") && !f.flag("addParamsToHeader")) c.location = workspace::AuthLocation::query;
        return c;
    }
    if (type == "oauth2") {
        workspace::OAuth2Config c;
        const std::string grant = f.text("grant_type");
        using G = workspace::OAuth2GrantType;
        if (grant == "authorization_code" || grant == "authorization_code_with_pkce") {
            c.grant_type = G::authorization_code;
            c.pkce = grant == "authorization_code_with_pkce";
        } else if (grant == "password_credentials") c.grant_type = G::password;
        else if (grant == "implicit") c.grant_type = G::implicit;
        else c.grant_type = G::client_credentials;
        c.token_url = f.text("accessTokenUrl");
        c.auth_url = f.text("authUrl");
        if (auto r = f.text("redirect_uri"); !r.empty()) c.redirect_uri = r;
        c.client_id = f.text("clientId");
        c.client_secret = ctx.secret(f.text("clientSecret"), "oauth2ClientSecret");
        c.scope = f.text("scope");
        c.audience = f.text("audience");
        c.username = f.text("username");
        c.password = ctx.secret(f.text("password"), "oauth2Password");
        if (f.text("client_authentication") == "body") c.client_auth = workspace::OAuth2ClientAuth::body;
        if (f.get("headerPrefix")) c.header_prefix = f.text("headerPrefix");
        if (!f.text("accessToken").empty())
            ctx.warn(fmt::format("The OAuth 2.0 access token saved with {} was not imported: get a new one", where));
        return c;
    }
    if (type == "hawk") {
        workspace::HawkConfig c;
        c.id = f.text("authId");
        c.key = ctx.secret(f.text("authKey"), "hawkKey");
        c.algorithm = f.text("algorithm") == "sha1" ? workspace::HawkAlgorithm::sha1 : workspace::HawkAlgorithm::sha256;
        c.ext = f.text("extraData");
        c.app = f.text("app");
        c.dlg = f.text("delegation");
        c.include_payload_hash = f.flag("includePayloadHash");
        return c;
    }
    if (type == "edgegrid" || type == "akamai") {
        workspace::EdgeGridConfig c;
        c.client_token = f.text("clientToken");
        c.client_secret = ctx.secret(f.text("clientSecret"), "edgeGridClientSecret");
        c.access_token = ctx.secret(f.text("accessToken"), "edgeGridAccessToken");
        c.headers_to_sign = f.text("headersToSign");
        return c;
    }
    if (type == "jwt") {
        workspace::JwtConfig c;
        c.algorithm = jwt_algorithm(f.text("algorithm"), workspace::JwtAlgorithm::hs256);
        c.secret =
            ctx.secret(f.text(c.algorithm <= workspace::JwtAlgorithm::hs512 ? "secret" : "privateKey"), "jwtSecret");
        c.secret_base64 = f.flag("isSecretBase64Encoded");
        if (auto p = f.text("payload"); !p.empty()) c.payload = p;
        c.header = f.text("header");
        if (f.get("headerPrefix")) c.prefix = f.text("headerPrefix");
        if (f.text("addTokenTo") == "queryParam") c.location = workspace::AuthLocation::query;
        if (auto q = f.text("queryParamKey"); !q.empty()) c.query_param = q;
        return c;
    }
    if (type == "asap") {
        workspace::AsapConfig c;
        c.issuer = f.text("iss");
        c.subject = f.text("sub");
        c.audience = f.text("aud");
        c.key_id = f.text("kid");
        c.private_key = ctx.secret(f.text("privateKey"), "asapPrivateKey");
        c.algorithm = jwt_algorithm(f.text("alg"), workspace::JwtAlgorithm::rs256);
        if (auto exp = f.get("exp"); exp && exp->is_number_unsigned()) c.expires_in = exp->get<std::uint32_t>();
        c.claims = f.text("claims");
        return c;
    }
    ctx.warn(fmt::format("The auth kind \"{}\" of {} is not supported: it inherits its folder's auth", type, where));
    return workspace::InheritAuth{};
}

// Scripts of "prerequest" and "test" events, kept as written.
workspace::Scripts read_scripts(const Json& obj) {
    workspace::Scripts s;
    const Json* events = member(obj, "event");
    if (!events || !events->is_array()) return s;
    for (const auto& e : *events) {
        if (!e.is_object() || truthy(member(e, "disabled"))) continue;
        const Json* script = member(e, "script");
        if (!script) continue;
        std::string code;
        const Json* exec = script->is_object() ? member(*script, "exec") : script;
        if (exec && exec->is_array()) {
            for (std::size_t i = 0; i < exec->size(); ++i) {
                if (i) code += '\n';
                code += text_of(&(*exec)[i]);
            }
        } else {
            code = text_of(exec);
        }
        if (text::is_blank(code)) continue;
        std::string& target = text_member(e, "listen") == "prerequest" ? s.pre_request : s.post_response;
        if (!target.empty()) target += '\n';
        target += code;
    }
    return s;
}

bool has_scripts(const workspace::Scripts& s) { return !s.pre_request.empty() || !s.post_response.empty(); }

std::vector<KeyValue> read_headers(const Json* headers) {
    std::vector<KeyValue> out;
    if (!headers) return out;
    if (headers->is_string()) {
        // "Name: value" lines, as format 1 and some 2.0 files keep them.
        std::string_view rest = headers->get_ref<const std::string&>();
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            auto colon = line.find(':');
            if (colon == std::string_view::npos || text::is_blank(line.substr(0, colon))) continue;
            out.push_back(KeyValue{std::string(text::trim(line.substr(0, colon))),
                                   std::string(text::trim(line.substr(colon + 1))), true, ""});
        }
        return out;
    }
    if (!headers->is_array()) return out;
    for (const auto& h : *headers) {
        if (!h.is_object()) continue;
        out.push_back(KeyValue{text_member(h, "key"), text_member(h, "value"), !truthy(member(h, "disabled")),
                               description_of(h)});
    }
    return out;
}

// The URL of a request: a text, or an object with "raw" and its parts. Query rows switched off
// leave the URL for `disabled_params`; ":name" segments take their "variable" values.
void read_url(const Json* u, Request& r) {
    if (!u) return;
    if (u->is_string()) {
        r.url = u->get_ref<const std::string&>();
        return;
    }
    if (!u->is_object()) return;
    std::string raw = text_member(*u, "raw");
    const Json* query = member(*u, "query");
    if (raw.empty()) {
        std::string protocol = text_member(*u, "protocol");
        if (!protocol.empty()) raw = protocol + "://";
        if (const Json* host = member(*u, "host")) {
            if (host->is_array()) {
                for (std::size_t i = 0; i < host->size(); ++i) raw += (i ? "." : "") + text_of(&(*host)[i]);
            } else {
                raw += text_of(host);
            }
        }
        if (auto port = text_member(*u, "port"); !port.empty()) raw += ":" + port;
        if (const Json* path = member(*u, "path")) {
            if (path->is_array()) {
                for (const auto& seg : *path)
                    raw += "/" + (seg.is_object() ? text_member(seg, "value") : text_of(&seg));
            } else {
                std::string p = text_of(path);
                raw += p.starts_with('/') ? p : "/" + p;
            }
        }
    }
    std::string fragment;
    if (auto hash = raw.find('#'); hash != std::string::npos) {
        fragment = raw.substr(hash);
        raw.resize(hash);
    }
    if (query && query->is_array()) {
        // The rows decide the query: raw may hold rows that were later switched off.
        if (auto q = raw.find('?'); q != std::string::npos) raw.resize(q);
        std::string enabled;
        for (const auto& row : *query) {
            if (!row.is_object()) continue;
            std::string key = text_member(row, "key");
            const Json* value = member(row, "value");
            std::string pair = key;
            if (value && !value->is_null()) pair += "=" + text_of(value);
            if (truthy(member(row, "disabled"))) {
                r.disabled_params.push_back(KeyValue{key, text_of(value), false, description_of(row)});
                continue;
            }
            enabled += (enabled.empty() ? "" : "&") + pair;
        }
        if (!enabled.empty()) raw += "?" + enabled;
    }
    r.url = raw + fragment;
    if (const Json* vars = member(*u, "variable"); vars && vars->is_array())
        for (const auto& v : *vars)
            if (v.is_object())
                r.path_params.push_back(KeyValue{text_member(v, "key"), text_member(v, "value"),
                                                 !truthy(member(v, "disabled")), description_of(v)});
}

std::string file_src(Context& ctx, const Json* src, std::string_view where) {
    if (!src) return {};
    if (src->is_array()) {
        if (src->size() > 1) ctx.warn(fmt::format("Only the first of the files of {} was imported", where));
        return src->empty() ? std::string() : text_of(&(*src)[0]);
    }
    return text_of(src);
}

void read_body(Context& ctx, const Json* body, Request& r, std::string_view where) {
    if (!body || !body->is_object() || truthy(member(*body, "disabled"))) return;
    const std::string mode = text_member(*body, "mode");
    auto& b = r.body;
    if (mode == "raw") {
        b.text = text_member(*body, "raw");
        std::string language;
        if (const Json* options = member(*body, "options"))
            if (const Json* raw = member(*options, "raw")) language = text_member(*raw, "language");
        if (language == "json") b.type = BodyType::json;
        else if (language == "xml") b.type = BodyType::xml;
        else {
            b.type = BodyType::text;
            if (language == "html") b.content_type = "text/html";
            else if (language == "javascript") b.content_type = "application/javascript";
        }
        // Postman sends a raw body with the Content-Type the user set; a set header wins here too.
        return;
    }
    if (mode == "urlencoded") {
        b.type = BodyType::form_urlencoded;
        if (const Json* rows = member(*body, "urlencoded"); rows && rows->is_array())
            for (const auto& row : *rows)
                if (row.is_object())
                    b.form.push_back(KeyValue{text_member(row, "key"), text_member(row, "value"),
                                              !truthy(member(row, "disabled")), description_of(row)});
        return;
    }
    if (mode == "formdata") {
        b.type = BodyType::multipart;
        if (const Json* rows = member(*body, "formdata"); rows && rows->is_array())
            for (const auto& row : *rows) {
                if (!row.is_object()) continue;
                workspace::MultipartField f;
                f.key = text_member(row, "key");
                f.file = text_member(row, "type") == "file";
                f.value = f.file ? file_src(ctx, member(row, "src"), where) : text_member(row, "value");
                if (auto t = text_member(row, "contentType"); !t.empty()) f.content_type = t;
                f.enabled = !truthy(member(row, "disabled"));
                b.multipart.push_back(std::move(f));
            }
        return;
    }
    if (mode == "file") {
        b.type = BodyType::binary;
        if (const Json* file = member(*body, "file")) b.file = file_src(ctx, member(*file, "src"), where);
        return;
    }
    if (mode == "graphql") {
        b.type = BodyType::graphql;
        if (const Json* g = member(*body, "graphql")) {
            b.graphql.query = text_member(*g, "query");
            b.graphql.variables = text_member(*g, "variables");
            if (auto op = text_member(*g, "operationName"); !op.empty()) b.graphql.operation_name = op;
        }
        return;
    }
    if (!mode.empty())
        ctx.warn(fmt::format("The body mode \"{}\" of {} is not supported; the body was left out", mode, where));
}

constexpr std::string_view item_ignored_keys[] = {"protocolProfileBehavior", "proxy", "certificate"};

void note_ignored(Context& ctx, const Json& obj) {
    for (auto key : item_ignored_keys)
        if (member(obj, key)) ctx.ignored_keys.insert(std::string(key));
}

ImportedItem read_request(Context& ctx, const Json& item) {
    Request r;
    r.name = text_member(item, "name");
    if (text::is_blank(r.name)) r.name = "Untitled request";
    const std::string where = fmt::format("request \"{}\"", r.name);
    note_ignored(ctx, item);
    const Json* req = member(item, "request");
    if (req && req->is_string()) {
        r.url = req->get_ref<const std::string&>();
    } else if (req && req->is_object()) {
        if (auto m = text_member(*req, "method"); !m.empty()) r.method = text::ascii_upper(m);
        read_url(member(*req, "url"), r);
        r.headers = read_headers(member(*req, "header"));
        read_body(ctx, member(*req, "body"), r, where);
        r.auth = read_auth(ctx, member(*req, "auth"), where);
        r.docs = description_of(*req);
        note_ignored(ctx, *req);
    }
    if (r.docs.empty()) r.docs = description_of(item);
    r.scripts = read_scripts(item);
    if (has_scripts(r.scripts)) ++ctx.scripted_requests;
    if (const Json* responses = member(item, "response"); responses && responses->is_array())
        ctx.dropped_responses += static_cast<std::uint32_t>(responses->size());
    return ImportedItem::make_request(std::move(r));
}

void read_variables(Context& ctx, const Json* vars, std::string_view where) {
    if (!vars || !vars->is_array()) return;
    for (const auto& v : *vars) {
        if (!v.is_object()) continue;
        std::string key = text_member(v, "key");
        if (key.empty()) key = text_member(v, "id");
        if (text::is_blank(key)) continue;
        if (ctx.taken.contains(key)) {
            ctx.warn(fmt::format("The variable \"{}\" of {} repeats an earlier one and was left out", key, where));
            continue;
        }
        ctx.taken.insert(key);
        ctx.out.variables.push_back(
            Variable{key, text_member(v, "value"), !truthy(member(v, "disabled")), text_member(v, "type") == "secret"});
    }
}

std::vector<ImportedItem> read_items(Context& ctx, const Json* items, int depth) {
    std::vector<ImportedItem> out;
    if (!items || !items->is_array()) return out;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        const Json* children = member(item, "item");
        if (!children) {
            out.push_back(read_request(ctx, item));
            continue;
        }
        workspace::FolderMeta meta;
        meta.name = text_member(item, "name");
        if (text::is_blank(meta.name)) meta.name = "Untitled folder";
        if (depth + 1 >= workspace::import_max_depth) {
            ctx.warn(fmt::format("The folder \"{}\" is nested too deep and was left out", meta.name));
            continue;
        }
        const std::string where = fmt::format("folder \"{}\"", meta.name);
        meta.auth = read_auth(ctx, member(item, "auth"), where);
        meta.docs = description_of(item);
        meta.scripts = read_scripts(item);
        if (has_scripts(meta.scripts)) ++ctx.scripted_folders;
        if (member(item, "variable")) {
            ctx.warn(fmt::format("The variables of {} became collection variables", where));
            read_variables(ctx, member(item, "variable"), where);
        }
        note_ignored(ctx, item);
        out.push_back(ImportedItem::make_folder(std::move(meta), read_items(ctx, children, depth + 1)));
    }
    return out;
}

std::expected<Json, std::string> parse(std::string_view text) {
    auto v = json::parse_json(text);
    if (!v) return std::unexpected(fmt::format("Not a Postman collection: {}", v.error().text()));
    return std::move(*v);
}

}  // namespace

bool is_postman_collection(const Json& v) {
    if (!v.is_object()) return false;
    const Json* info = member(v, "info");
    const Json* item = member(v, "item");
    if (info && info->is_object() && item) return true;
    const Json* requests = member(v, "requests");
    const Json* order = member(v, "order");
    return requests && requests->is_array() && order && order->is_array();
}

bool is_postman_environment(const Json& v) {
    if (!v.is_object() || member(v, "info") || member(v, "item")) return false;
    const Json* values = member(v, "values");
    return values && values->is_array();
}

std::expected<ImportedCollection, std::string> import_postman_collection(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return std::unexpected(doc.error());
    return import_postman_document(*doc);
}

std::expected<ImportedCollection, std::string> import_postman_document(const Json& document) {
    if (is_postman_environment(document))
        return std::unexpected(
            std::string("This is a Postman environment, not a collection: import it as an environment"));
    if (!is_postman_collection(document)) return std::unexpected(std::string("Not a Postman collection"));
    Context ctx;
    Json converted;
    const Json* doc = &document;
    if (!member(document, "info")) {
        converted = postman_v1_to_v2(document, ctx.out.warnings);
        doc = &converted;
    }
    const Json& info = *member(*doc, "info");
    if (const Json* schema = member(info, "schema")) {
        const std::string s = text_of(schema);
        if (s.find("/v2.0.") == std::string::npos && s.find("/v2.1.") == std::string::npos)
            return std::unexpected(fmt::format("Unrecognized collection schema '{}'", s));
    }
    ctx.out.name = text_member(info, "name");
    if (text::is_blank(ctx.out.name)) ctx.out.name = "Postman collection";
    ctx.out.docs = description_of(info);
    read_variables(ctx, member(*doc, "variable"), "the collection");
    ctx.out.auth = read_auth(ctx, member(*doc, "auth"), "the collection");
    auto scripts = read_scripts(*doc);
    ctx.out.pre_request = scripts.pre_request;
    ctx.out.post_response = scripts.post_response;
    ctx.out.items = read_items(ctx, member(*doc, "item"), 0);

    const bool collection_scripts = has_scripts(scripts);
    if (ctx.scripted_requests || ctx.scripted_folders || collection_scripts) {
        const std::uint32_t folders = ctx.scripted_folders + (collection_scripts ? 1 : 0);
        ctx.warn(fmt::format(
            "Scripts were kept as written: those of {} request{} and {} folder{} run when the requests are sent",
            ctx.scripted_requests, ctx.scripted_requests == 1 ? "" : "s", folders, folders == 1 ? "" : "s"));
    }
    if (ctx.dropped_responses)
        ctx.warn(fmt::format("{} saved response{} {} not imported", ctx.dropped_responses,
                             ctx.dropped_responses == 1 ? "" : "s", ctx.dropped_responses == 1 ? "was" : "were"));
    for (const auto& key : ctx.ignored_keys) ctx.warn(fmt::format("The \"{}\" settings were not imported", key));
    if (const Json* profile = member(*doc, "protocolProfileBehavior"); profile)
        ctx.warn("The \"protocolProfileBehavior\" settings were not imported");
    return std::move(ctx.out);
}

std::expected<PostmanEnvironment, std::string> parse_postman_environment(std::string_view text) {
    auto v = json::parse_json(text);
    if (!v) return std::unexpected(fmt::format("Not a Postman environment: {}", v.error().text()));
    if (!is_postman_environment(*v)) return std::unexpected(std::string("Not a Postman environment"));
    PostmanEnvironment out;
    out.name = text_member(*v, "name");
    if (text::is_blank(out.name))
        out.name = text_member(*v, "_postman_variable_scope") == "globals" ? "Postman globals" : "Postman environment";
    for (const auto& e : *member(*v, "values")) {
        if (!e.is_object()) continue;
        std::string key = text_member(e, "key");
        if (text::is_blank(key)) continue;
        const Json* enabled = member(e, "enabled");
        out.entries.push_back(Variable{std::move(key), text_member(e, "value"), !enabled || truthy(enabled),
                                       text_member(e, "type") == "secret"});
    }
    return out;
}

}  // namespace tavrel::formats::postman
