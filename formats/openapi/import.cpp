#include "formats/openapi/import.hpp"

#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/discovery/convert.hpp"
#include "formats/openapi/operation.hpp"
#include "formats/openapi/text.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::formats::openapi {

namespace {

using workspace::Auth;
using workspace::ImportedItem;

constexpr std::string_view example_origin = "https://api.example.com";

std::string document_base_url(OpenApiImportContext& ctx) {
    const Json& doc = *ctx.document;
    std::string url;
    if (ctx.swagger2) {
        std::string base_path = trimmed_string(doc, "basePath");
        std::string slash = !base_path.empty() && !base_path.starts_with("/") ? "/" : "";
        std::string host = trimmed_string(doc, "host");
        if (!host.empty()) {
            std::string scheme = "https";
            if (const Json* schemes = member(doc, "schemes");
                schemes && schemes->is_array() && !schemes->empty() && (*schemes)[0].is_string())
                scheme = (*schemes)[0].get<std::string>();
            url = scheme + "://" + host + slash + base_path;
        } else {
            url = slash + base_path;
        }
    } else if (const Json* servers = member(doc, "servers"); servers && servers->is_array() && !servers->empty()) {
        url = server_url((*servers)[0]);
    }
    return normalize_base_url(url);
}

bool header_token(std::string_view name) {
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_|~`").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// The document's security: the collection's auth, the chosen requirement, and the API keys that
// requirement demands beside it.
Auth document_security(OpenApiImportContext& ctx) {
    const Json* security = member(*ctx.document, "security");
    if (!security || !security->is_array()) return workspace::NoAuth{};
    auto choice = security_to_auth(ctx, *security);
    if (!choice) return workspace::NoAuth{};
    for (const auto& req : *security) {
        if (!req.is_object() || !req.contains(choice->scheme)) continue;
        ctx.document_requirement = &req;
        if (const Json& scopes = req.at(choice->scheme); scopes.is_array())
            for (const auto& s : scopes)
                if (s.is_string()) ctx.document_scopes.insert(s.get<std::string>());
        break;
    }
    ctx.document_scheme = choice->scheme;

    static constexpr std::string_view reserved[] = {"apiKey",   "baseUrl",     "username",    "password",
                                                    "clientId", "bearerToken", "clientSecret"};
    auto taken = [&](const std::string& v) {
        if (v.empty()) return true;
        if (std::find(std::begin(reserved), std::end(reserved), v) != std::end(reserved)) return true;
        for (const auto& k : ctx.api_key_params)
            if (k.variable == v) return true;
        return false;
    };
    const Json* defs = security_definitions(ctx);
    std::vector<std::string> unhandled;
    for (const auto& other : choice->others) {
        const Json* def = defs ? member(*defs, other) : nullptr;
        if (def) def = resolve_ref(ctx, *def);
        bool handled = false;
        if (def && def->is_object()) {
            const std::string* type = string_member(*def, "type");
            const std::string* in = string_member(*def, "in");
            std::string name = trimmed_string(*def, "name");
            bool usable = type && *type == "apiKey" && !name.empty() && in &&
                          ((*in == "query" && name.find_first_of("{}") == std::string::npos) ||
                           (*in == "header" && header_token(name)));
            if (usable) {
                std::string var = camel_identifier(name);
                if (taken(var)) var = camel_identifier(other);
                if (!taken(var)) {
                    ctx.api_key_params.push_back({name, *in == "header", var});
                    handled = true;
                }
            }
        }
        if (!handled) unhandled.push_back(other);
    }
    if (!unhandled.empty()) {
        std::string names;
        for (const auto& n : unhandled) names += (names.empty() ? "" : " + ") + n;
        add_import_warning(
            ctx, fmt::format("Security requirement combines {} with the imported auth; set those up manually", names));
    }
    return std::move(choice->auth);
}

struct TagFolder {
    std::string name;
    std::string docs;
    std::vector<std::size_t> requests;  // places in the import's requests
};

std::string operation_tag(const Json& op) {
    const Json* tags = member(op, "tags");
    if (!tags || !tags->is_array() || tags->empty() || !(*tags)[0].is_string()) return {};
    return std::string(text::trim((*tags)[0].get_ref<const std::string&>()));
}

bool passes_filter(const OpenApiImportContext& ctx, const std::string& tag, const std::string& path) {
    if (!ctx.filter_tags.empty() && std::none_of(ctx.filter_tags.begin(), ctx.filter_tags.end(),
                                                 [&](const std::string& t) { return text::trim(t) == tag; }))
        return false;
    if (!ctx.filter_paths.empty() &&
        std::find(ctx.filter_paths.begin(), ctx.filter_paths.end(), path) == ctx.filter_paths.end())
        return false;
    return true;
}

void append_query_key(std::string& url, const ApiKeyParam& k) {
    std::size_t hash = url.find('#');
    std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
    std::string head = url.substr(0, hash);
    head += head.find('?') != std::string::npos ? '&' : '?';
    head += escape_keeping_placeholders(k.name) + "={{" + k.variable + "}}";
    url = head + fragment;
}

}  // namespace

bool is_operation_key(std::string_view key) {
    static constexpr std::string_view methods[] = {"get", "put", "post", "head", "patch", "trace", "delete", "options"};
    std::string lower = text::ascii_lower(key);
    return std::find(std::begin(methods), std::end(methods), lower) != std::end(methods);
}

workspace::ImportedCollection build_openapi_import(OpenApiImportContext& ctx) {
    const Json& doc = *ctx.document;
    workspace::ImportedCollection out;

    const Json* title = json_pointer_lookup(doc, "/info/title");
    out.name = title && title->is_string() ? std::string(text::trim(title->get_ref<const std::string&>())) : "";
    if (out.name.empty()) out.name = "OpenAPI import";

    ctx.base_url = document_base_url(ctx);
    if (ctx.base_url.empty()) {
        add_import_warning(
            ctx, fmt::format("The document has no server URL; set the baseUrl variable to the API address (e.g. {})",
                             example_origin));
    } else if (ctx.base_url.find("://") == std::string::npos) {
        add_import_warning(
            ctx,
            fmt::format("The server URL \"{}\" is relative; set the baseUrl variable to the full address (e.g. {}{})",
                        ctx.base_url, example_origin, ctx.base_url));
    }

    out.auth = document_security(ctx);

    std::vector<TagFolder> folders;
    std::unordered_map<std::string, std::size_t> folder_places;
    // The folder of a tag, made (last) when the tag is new.
    auto folder_index = [&](const std::string& name, std::string docs) {
        auto [it, fresh] = folder_places.try_emplace(name, folders.size());
        if (fresh) folders.push_back({name, std::move(docs), {}});
        return it->second;
    };
    if (const Json* tags = member(doc, "tags"); tags && tags->is_array()) {
        for (const auto& t : *tags) {
            const std::string* name = string_member(t, "name");
            if (!name) continue;
            folder_index(std::string(text::trim(*name)), trimmed_string(t, "description"));
        }
    }

    // Requests are large: they are built once in place and moved once into the tree.
    std::deque<workspace::Request> built;
    std::vector<std::size_t> untagged;
    std::uint64_t skipped = 0;
    for_each_operation(ctx, [&](const std::string& path, const Json& item, const std::string& method, const Json& op) {
        std::string tag = operation_tag(op);
        if (!passes_filter(ctx, tag, path)) return;
        if (ctx.budget == 0) {
            ++skipped;
            return;
        }
        const std::uint64_t before = ctx.budget;
        workspace::Request& req =
            built.emplace_back(operation_to_request(ctx, path, text::ascii_lower(method), item, op, out.auth));
        std::uint64_t cost = compact_json_size(rec::to_value(req)) + tag.size();
        std::uint64_t paid = before > cost ? before - cost : 0;
        ctx.budget = std::min(ctx.budget, paid);
        if (std::holds_alternative<workspace::InheritAuth>(req.auth))
            for (const auto& k : ctx.api_key_params)
                if (!k.in_header) append_query_key(req.url, k);
        if (tag.empty()) {
            untagged.push_back(built.size() - 1);
            return;
        }
        folders[folder_index(tag, {})].requests.push_back(built.size() - 1);
    });

    out.items.reserve(folders.size() + untagged.size());
    for (auto& f : folders) {
        if (f.requests.empty()) continue;
        workspace::FolderMeta meta;
        meta.name = f.name;
        meta.docs = f.docs;
        meta.seq = static_cast<std::uint32_t>(out.items.size());
        std::vector<ImportedItem> children;
        children.reserve(f.requests.size());
        for (std::size_t i : f.requests) {
            built[i].seq = static_cast<std::uint32_t>(children.size());
            children.push_back(ImportedItem::make_request(std::move(built[i])));
        }
        out.items.push_back(ImportedItem::make_folder(std::move(meta), std::move(children)));
    }
    for (std::size_t i : untagged) {
        built[i].seq = static_cast<std::uint32_t>(out.items.size());
        out.items.push_back(ImportedItem::make_request(std::move(built[i])));
    }

    out.warnings = closing_warnings(ctx, out.items.empty(), "requests", skipped);

    std::unordered_set<std::string_view> keys{"baseUrl"};  // views of the context's names
    out.variables.push_back({"baseUrl", ctx.base_url, true, false});
    for (const auto& [name, secret] : ctx.auth_variables.items()) {
        keys.insert(name);
        out.variables.push_back({name, "", true, secret});
    }
    for (const auto& k : ctx.api_key_params) {
        keys.insert(k.variable);
        out.variables.push_back({k.variable, "", true, true});
    }
    for (const auto& [name, value] : ctx.path_values.items())
        if (keys.insert(name).second) out.variables.push_back({name, value, true, false});
    for (const auto& k : ctx.api_key_params)
        if (k.in_header) out.headers.push_back({k.name, "{{" + k.variable + "}}", true, {}});
    return out;
}

std::vector<std::string> closing_warnings(OpenApiImportContext& ctx, bool no_operations, std::string_view cut,
                                          std::uint64_t skipped) {
    if (no_operations) add_import_warning(ctx, "The document contains no operations");
    std::vector<std::string> out = std::move(ctx.warnings);
    if (ctx.budget == 0)
        out.push_back(
            fmt::format("The document expands to more than {} MB of {} ($refs repeat the same content); "
                        "examples were cut short and {} operations were skipped",
                        import_budget_bytes / 1'048'576, cut, skipped));
    return out;
}

namespace {

std::expected<Json, std::string> parse_document_text(std::string_view text) {
    // JSON first when the text looks like it; a YAML flow mapping ({openapi: 3.0.0}) still reads,
    // and a text that is neither reports the JSON reader's message.
    std::string_view t = text::trim_start(text);
    const bool looks_json = !t.empty() && (t.front() == '{' || t.front() == '[');
    if (looks_json) {
        auto v = json::parse_json(text);
        if (v) return std::move(*v);
        auto y = workspace::yaml::from_yaml_text<Json>(text);
        if (y) return std::move(*y);
        return std::unexpected(v.error().text());
    }
    auto v = workspace::yaml::from_yaml_text<Json>(text);
    if (!v) return std::unexpected(v.error().text());
    return std::move(*v);
}

}  // namespace

std::expected<Json, std::string> parse_api_document(std::string_view text) {
    auto doc = parse_document_text(text);
    // A Google API Discovery document reads as the OpenAPI document it describes.
    if (doc && discovery::is_discovery_document(*doc)) return discovery::discovery_to_openapi(*doc);
    return doc;
}

std::string openapi_version_field(const Json& document, std::string_view key) {
    if (!document.is_object()) return {};
    auto it = document.find(std::string(key));
    if (it == document.end()) return {};
    if (it->is_string()) return std::string(text::trim(it->get_ref<const std::string&>()));
    if (it->is_number()) return it->dump();
    return {};
}

std::expected<OpenApiVersion, std::string> detect_openapi_version(const Json& document) {
    // Only a text key counts: a description whose version is a number is not one the parsers take.
    if (const std::string* v = string_member(document, "openapi"); v && v->starts_with("3"))
        return OpenApiVersion::openapi3;
    if (const std::string* v = string_member(document, "swagger"); v && v->starts_with("2"))
        return OpenApiVersion::swagger2;
    return std::unexpected(std::string(not_openapi));
}

std::expected<workspace::ImportedCollection, std::string> import_openapi(const Json& document,
                                                                         const workspace::OperationFilter& filter) {
    auto version = detect_openapi_version(document);
    if (!version) return std::unexpected(version.error());
    OpenApiImportContext ctx(document, *version == OpenApiVersion::swagger2);
    ctx.filter_tags = filter.tags;
    ctx.filter_paths = filter.paths;
    return build_openapi_import(ctx);
}

std::expected<workspace::ImportedCollection, std::string> import_api_document(std::string_view text) {
    auto doc = parse_api_document(text);
    if (!doc) return std::unexpected(doc.error());
    return import_openapi(*doc, {});
}

void openapi_security_auth(Json& document, std::string_view scheme) {
    const bool swagger2 = detect_openapi_version(document) == OpenApiVersion::swagger2;
    const Json* defs = swagger2 ? member(document, "securityDefinitions")
                                : json_pointer_lookup(document, "/components/securitySchemes");
    if (!defs || !member(*defs, scheme)) return;
    Json requirement = Json::array({Json::object({{std::string(scheme), Json::array()}})});
    document["security"] = requirement;
    if (Json* paths = document.contains("paths") ? &document["paths"] : nullptr; paths && paths->is_object())
        for (auto& [path, item] : paths->items())
            if (item.is_object())
                for (auto& [method, op] : item.items())
                    if (is_operation_key(method) && op.is_object() && op.contains("security"))
                        op["security"] = requirement;
}

OpenApiTags list_openapi_tags(const Json& document) {
    OpenApiTags out;
    const Json* title = json_pointer_lookup(document, "/info/title");
    if (title && title->is_string()) out.title = title->get<std::string>();
    std::uint32_t untagged = 0;
    std::unordered_map<std::string, std::size_t> places;  // a tag's place in `out.tags`
    OpenApiImportContext ctx(document, detect_openapi_version(document) == OpenApiVersion::swagger2);
    for_each_operation(ctx, [&](const std::string&, const Json&, const std::string&, const Json& op) {
        ++out.total;
        std::string tag = operation_tag(op);
        if (tag.empty()) {
            ++untagged;
            return;
        }
        auto [it, fresh] = places.try_emplace(tag, out.tags.size());
        if (fresh) out.tags.push_back({std::move(tag), 1});
        else ++out.tags[it->second].operations;
    });
    if (untagged) out.tags.push_back({"", untagged});
    return out;
}

std::uint32_t count_catalog_requests(const std::vector<workspace::ImportedItem>& items) {
    std::uint32_t n = 0;
    for (const auto& i : items) n += i.kind == ImportedItem::Kind::folder ? count_catalog_requests(i.children) : 1;
    return n;
}

}  // namespace tavrel::formats::openapi
