#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/detect/document.hpp"
#include "formats/openapi/text.hpp"
#include "formats/smithy/context.hpp"
#include "formats/smithy/import.hpp"

namespace tavrel::formats::smithy {

namespace {

constexpr std::size_t endpoint_case_cap = 10000;
constexpr int resource_depth_cap = 15;
constexpr std::size_t documentation_input_cap = 65536;
constexpr std::size_t documentation_output_cap = 4000;

const Json* service_traits(const SmithyContext& ctx) { return traits_of(ctx.service); }

}  // namespace

bool is_smithy_model(const Json& value) {
    return value.is_object() && string_of(&value, "smithy") && member_of(&value, "shapes") &&
           member_of(&value, "shapes")->is_object();
}

// ---- protocol, auth, base URL, variables

void detect_protocol(SmithyContext& ctx) {
    static constexpr std::pair<std::string_view, SmithyProtocol> keys[] = {
        {"aws.protocols#awsJson1_0", SmithyProtocol::aws_json1_0},
        {"aws.protocols#awsJson1_1", SmithyProtocol::aws_json1_1},
        {"aws.protocols#restJson1", SmithyProtocol::rest_json1},
        {"aws.protocols#restXml", SmithyProtocol::rest_xml},
        {"aws.protocols#awsQuery", SmithyProtocol::aws_query},
        {"aws.protocols#ec2Query", SmithyProtocol::ec2_query},
        {"smithy.protocols#rpcv2Cbor", SmithyProtocol::rpcv2_cbor},
    };
    const Json* traits = service_traits(ctx);
    ctx.protocol = SmithyProtocol::none;
    for (const auto& [key, protocol] : keys) {
        if (member_of(traits, key)) {
            ctx.protocol = protocol;
            break;
        }
    }
    if (ctx.protocol == SmithyProtocol::rpcv2_cbor)
        add_note(ctx,
                 "The service speaks Smithy RPC v2 CBOR, whose binary bodies Tavrel cannot write; the requests show "
                 "their input as JSON for reference");
    else if (ctx.protocol == SmithyProtocol::none)
        add_note(ctx, "The model names no supported protocol; requests follow its HTTP bindings as REST JSON");
}

std::string api_key_scheme(const Json* trait) {
    const std::string* scheme = string_of(trait, "scheme");
    return scheme ? *scheme : std::string();
}

workspace::Auth choose_auth(SmithyContext& ctx) {
    const Json* traits = service_traits(ctx);
    if (!traits) return workspace::NoAuth{};
    std::vector<std::string> schemes;
    if (const Json* list = member_of(traits, "smithy.api#auth"); list && list->is_array()) {
        for (const auto& e : *list)
            if (e.is_string()) schemes.push_back(e.get<std::string>());
    } else {
        for (const auto& [k, v] : traits->items()) schemes.push_back(k);
    }
    const auto add_secret = [&](std::string name, bool secret) {
        if (!ctx.secret_vars.find(name)) ctx.secret_vars.put(std::move(name), secret);
    };
    for (const auto& id : schemes) {
        const Json* trait = model_member(ctx, traits, id);
        if (!trait) continue;
        if (id == "smithy.api#httpBasicAuth") {
            add_secret("username", false);
            add_secret("password", true);
            return workspace::BasicAuth{"{{username}}", "{{password}}"};
        }
        if (id == "smithy.api#httpBearerAuth") {
            add_secret("bearerToken", true);
            return workspace::BearerAuth{"{{bearerToken}}", "Bearer"};
        }
        if (id == "smithy.api#httpApiKeyAuth") {
            const std::string* name_raw = string_of(trait, "name");
            const std::string name = name_raw ? std::string(text::trim(*name_raw)) : std::string();
            const std::string* in = string_of(trait, "in");
            std::string key;
            workspace::AuthLocation location{};
            if (in && *in == "header" && is_header_token(name)) {
                key = name;
                location = workspace::AuthLocation::header;
            } else if (in && *in == "query" && !strip_braces(name).empty()) {
                key = strip_braces(name);
                location = workspace::AuthLocation::query;
            } else {
                continue;
            }
            add_secret("apiKey", true);
            const std::string scheme(text::trim(strip_braces(api_key_scheme(trait))));
            return workspace::ApiKeyAuth{key, scheme.empty() ? "{{apiKey}}" : scheme + " {{apiKey}}", location};
        }
        if (id == "aws.auth#sigv4") {
            const std::string* name = string_of(trait, "name");
            ctx.signing_name = name ? std::string(text::trim(*name)) : std::string();
            if (ctx.signing_name.empty()) continue;
            workspace::AwsSigV4Config sig;
            sig.access_key = "{{awsAccessKeyId}}";
            sig.secret_key = "{{awsSecretAccessKey}}";
            sig.session_token = "{{awsSessionToken}}";
            sig.service = ctx.signing_name;
            sig.location = workspace::AuthLocation::header;
            return sig;
        }
    }
    return workspace::NoAuth{};
}

namespace {

struct EndpointCase {
    std::string region;
    std::string host;
    std::optional<std::string> signing_region;
};

std::vector<std::string> host_labels(std::string_view host) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        auto dot = host.find('.', from);
        out.emplace_back(host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    return out;
}

bool host_has_label(std::string_view host, std::string_view label) {
    for (const auto& l : host_labels(host))
        if (l == label) return true;
    return false;
}

std::optional<EndpointCase> usable_case(const Json& c) {
    const Json* params = member_of(&c, "params");
    if (!params || !params->is_object()) return std::nullopt;
    for (const auto& [k, v] : params->items()) {
        if (k == "Region") {
            if (!v.is_string() || !is_commercial_region(v.get_ref<const std::string&>())) return std::nullopt;
        } else if (k == "UseFIPS" || k == "UseDualStack" || k == "UseGlobalEndpoint") {
            if (!v.is_boolean() || v.get<bool>()) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    const std::string* region = string_of(params, "Region");
    if (!region) return std::nullopt;
    const Json* endpoint = member_of(member_of(&c, "expect"), "endpoint");
    const std::string* url = string_of(endpoint, "url");
    if (!url || !url->starts_with("https://")) return std::nullopt;
    std::string host = url->substr(8);
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (!is_plain_host(host)) return std::nullopt;
    EndpointCase out{*region, host, std::nullopt};
    const Json* schemes = member_of(member_of(endpoint, "properties"), "authSchemes");
    if (schemes && schemes->is_array() && !schemes->empty()) {
        const std::string* sr = string_of(&(*schemes)[0], "signingRegion");
        if (sr && is_commercial_region(*sr) && *sr != "aws-global") out.signing_region = *sr;
    }
    return out;
}

std::string region_label_template(std::string_view host, std::string_view region) {
    std::string out;
    bool first = true;
    for (const auto& l : host_labels(host)) {
        if (!first) out += ".";
        first = false;
        out += l == region ? std::string("{{awsRegion}}") : l;
    }
    return out;
}

}  // namespace

void choose_base_url(SmithyContext& ctx) {
    const Json* traits = service_traits(ctx);
    const Json* service = member_of(traits, "aws.api#service");
    if (!service) {
        ctx.base_url = "{{baseUrl}}";
        add_note(ctx, "The model doesn't say where the API runs; set the baseUrl variable to its address");
        return;
    }
    const auto text_of = [&](std::string_view key) {
        const std::string* s = string_of(service, key);
        return s ? std::string(text::trim(*s)) : std::string();
    };
    std::string endpoint;
    for (const std::string& candidate : {text_of("endpointPrefix"), ctx.signing_name, text_of("arnNamespace")}) {
        if (is_plain_host(candidate)) {
            endpoint = candidate;
            break;
        }
    }
    if (endpoint.empty()) {
        const std::string* sdk = string_of(service, "sdkId");
        std::string id = sdk ? text::ascii_lower(*sdk) : std::string();
        std::erase(id, ' ');
        endpoint = is_plain_host(id) ? id : "service";
    }
    static constexpr std::pair<std::string_view, std::string_view> pinned[] = {
        {"ce", "us-east-1"},
        {"cur", "us-east-1"},
        {"account", "us-east-1"},
        {"organizations", "us-east-1"},
        {"route53domains", "us-east-1"},
        {"catalog.marketplace", "us-east-1"},
        {"networkmanager", "us-west-2"},
        {"globalaccelerator", "us-west-2"},
    };
    for (const auto& [name, region] : pinned) {
        if (endpoint == name) {
            ctx.signing_region = std::string(region);
            ctx.base_url = fmt::format("https://{}.{}.{}", endpoint, region, ctx.endpoint_domain);
            return;
        }
    }
    std::vector<EndpointCase> cases;
    const Json* tests = member_of(member_of(traits, "smithy.rules#endpointTests"), "testCases");
    if (tests && tests->is_array()) {
        std::size_t seen = 0;
        for (const auto& c : *tests) {
            if (seen++ >= endpoint_case_cap) break;
            if (auto u = usable_case(c)) cases.push_back(std::move(*u));
        }
    }
    const auto fallback = [&] {
        ctx.base_url = fmt::format("https://{}.{{{{awsRegion}}}}.{}", endpoint, ctx.endpoint_domain);
    };
    std::vector<const EndpointCase*> regional;
    for (const auto& c : cases)
        if (c.region != "aws-global") regional.push_back(&c);
    if (regional.empty()) return fallback();
    const EndpointCase* single = nullptr;
    const EndpointCase* global = nullptr;
    for (const auto& c : cases)
        if (c.region == "aws-global") {
            global = &c;
            break;
        }
    if (global) {
        for (const auto* r : regional)
            if (r->host == global->host) single = global;
    }
    if (!single) {
        bool same = true;
        for (const auto* r : regional)
            if (r->host != regional[0]->host || host_has_label(r->host, r->region)) same = false;
        if (same) single = regional[0];
    }
    if (single) {
        ctx.base_url = "https://" + single->host;
        if (single->signing_region) {
            ctx.signing_region = single->signing_region;
        } else {
            ctx.signing_region = "us-east-1";
            for (const auto& l : host_labels(single->host))
                if (is_commercial_region(l) && l != "aws-global") {
                    ctx.signing_region = l;
                    break;
                }
        }
        return;
    }
    const EndpointCase* picked = nullptr;
    for (const auto* r : regional) {
        if (!host_has_label(r->host, r->region)) continue;
        if (r->region == "us-east-1") {
            picked = r;
            break;
        }
        if (!picked) picked = r;
    }
    if (!picked) return fallback();
    ctx.base_url = "https://" + region_label_template(picked->host, picked->region);
}

std::vector<workspace::Variable> collection_variables(const SmithyContext& ctx, const workspace::Auth& auth) {
    std::vector<workspace::Variable> out;
    const bool sigv4 = std::holds_alternative<workspace::AwsSigV4Config>(auth);
    if (ctx.base_url.starts_with("{{baseUrl}}")) out.push_back({"baseUrl", "", true, false});
    if (ctx.base_url.find("awsRegion") != std::string::npos || sigv4)
        out.push_back({"awsRegion", "us-east-1", true, false});
    if (sigv4)
        for (const char* name : {"awsAccessKeyId", "awsSecretAccessKey", "awsSessionToken"})
            out.push_back({name, "", true, true});
    for (const auto& [name, secret] : ctx.secret_vars.entries) out.push_back({name, "", true, secret});
    std::unordered_set<std::string> keys;
    for (const auto& v : out) keys.insert(v.key);
    for (const auto& [name, value] : ctx.label_vars.entries)
        if (keys.insert(name).second) out.push_back({name, value, true, false});
    return out;
}

// ---- resources, operations and folders

namespace {

struct ResourceFolder {
    std::string name;
    std::string documentation;
    std::vector<std::string> operations;
    std::vector<ResourceFolder> children;
};

struct Walk {
    std::unordered_set<std::string> taken;
    std::unordered_set<std::string> visited;
};

void take_targets(const Json* list, Walk& walk, std::vector<std::string>& out) {
    if (!list || !list->is_array()) return;
    for (const auto& e : *list) {
        const std::string* t = string_of(&e, "target");
        if (t && walk.taken.insert(*t).second) out.push_back(*t);
    }
}

std::optional<ResourceFolder> walk_resource(SmithyContext& ctx, const std::string& id, Walk& walk, int depth) {
    if (depth > resource_depth_cap) return std::nullopt;
    if (!walk.visited.insert(id).second) return std::nullopt;
    if (!charge_bytes(ctx, 16)) return std::nullopt;
    const Json* shape = model_member(ctx, ctx.shapes, id);
    const std::string* type = string_of(shape, "type");
    if (!type || *type != "resource") return std::nullopt;
    ResourceFolder folder;
    folder.name = std::string(short_name(id));
    if (folder.name.size() > 8 && folder.name.ends_with("Resource")) folder.name.resize(folder.name.size() - 8);
    if (const std::string* d = string_of(traits_of(shape), "smithy.api#documentation")) folder.documentation = *d;
    for (const char* lifecycle : {"create", "put", "read", "update", "delete", "list"}) {
        const std::string* t = string_of(member_of(shape, lifecycle), "target");
        if (t && walk.taken.insert(*t).second) folder.operations.push_back(*t);
    }
    take_targets(member_of(shape, "operations"), walk, folder.operations);
    take_targets(member_of(shape, "collectionOperations"), walk, folder.operations);
    if (const Json* resources = member_of(shape, "resources"); resources && resources->is_array()) {
        for (const auto& e : *resources)
            if (const std::string* t = string_of(&e, "target"))
                if (auto child = walk_resource(ctx, *t, walk, depth + 1)) folder.children.push_back(std::move(*child));
    }
    return folder;
}

std::vector<workspace::ImportedItem> build_folder_items(SmithyContext& ctx, ResourceFolder& folder) {
    std::vector<workspace::ImportedItem> items;
    if (folder.children.size() >= 2) {
        std::stable_sort(folder.children.begin(), folder.children.end(),
                         [](const ResourceFolder& a, const ResourceFolder& b) {
                             const std::string la = unicode_lower(a.name), lb = unicode_lower(b.name);
                             if (la != lb) return la < lb;
                             return a.name < b.name;
                         });
    }
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::uint64_t> counters;
    for (auto& child : folder.children) {
        auto child_items = build_folder_items(ctx, child);
        if (child_items.empty()) continue;
        std::string name = child.name;
        if (names.contains(name)) {
            std::uint64_t& n = counters.try_emplace(child.name, 1).first->second;
            do name = fmt::format("{} {}", child.name, ++n);
            while (names.contains(name));
        }
        names.insert(name);
        workspace::FolderMeta meta;
        meta.name = std::move(name);
        meta.seq = static_cast<std::uint32_t>(items.size());
        const std::string raw = cut_at_boundary(child.documentation, documentation_input_cap);
        if (charge_bytes(ctx, raw.size())) meta.docs = documentation_to_text(raw, documentation_output_cap, true);
        items.push_back(workspace::ImportedItem::make_folder(std::move(meta), std::move(child_items)));
    }
    std::vector<std::string> ops = folder.operations;
    std::stable_sort(ops.begin(), ops.end(), [](const std::string& a, const std::string& b) {
        const auto na =
            unicode_lower(std::string_view(a).substr(a.rfind('#') == std::string::npos ? 0 : a.rfind('#') + 1));
        const auto nb =
            unicode_lower(std::string_view(b).substr(b.rfind('#') == std::string::npos ? 0 : b.rfind('#') + 1));
        if (na != nb) return na < nb;
        return a < b;
    });
    for (const auto& id : ops) {
        const Json* shape = model_member(ctx, ctx.shapes, id);
        if (!shape) {
            add_note(ctx, fmt::format("Operation \"{}\" {} and was skipped", id, "is not defined"));
            continue;
        }
        const std::string* type = string_of(shape, "type");
        if (!type || *type != "operation") {
            add_note(ctx, fmt::format("Operation \"{}\" {} and was skipped", id, "is not an operation"));
            continue;
        }
        if (ctx.byte_budget == 0) break;
        const std::uint64_t before = ctx.byte_budget;
        workspace::Request req = operation_request(ctx, id, *shape);
        req.seq = static_cast<std::uint32_t>(items.size());
        const std::uint64_t size = openapi::compact_json_size(req.to_value());
        const std::uint64_t spent = before - ctx.byte_budget;
        if (size > spent) ctx.byte_budget -= std::min(ctx.byte_budget, size - spent);
        items.push_back(workspace::ImportedItem::make_request(std::move(req)));
    }
    return items;
}

std::string collection_name(const SmithyContext& ctx) {
    const Json* traits = service_traits(ctx);
    if (const std::string* title = string_of(traits, "smithy.api#title")) {
        std::string n = normalize_spaces(*title);
        if (!n.empty()) return n;
    }
    const Json* service = member_of(traits, "aws.api#service");
    if (service && service->is_object())
        if (const std::string* sdk = string_of(service, "sdkId")) {
            std::string n = normalize_spaces(*sdk);
            if (!n.empty()) return n;
        }
    return std::string(short_name(ctx.service_id));
}

workspace::ImportedCollection import_service(SmithyContext& ctx) {
    workspace::ImportedCollection out;
    out.name = collection_name(ctx);
    detect_protocol(ctx);
    workspace::Auth auth = choose_auth(ctx);
    choose_base_url(ctx);
    if (auto* sig = std::get_if<workspace::AwsSigV4Config>(&auth))
        sig->region = ctx.signing_region ? *ctx.signing_region : "{{awsRegion}}";

    Walk walk;
    ResourceFolder root;
    take_targets(member_of(ctx.service, "operations"), walk, root.operations);
    if (const Json* resources = member_of(ctx.service, "resources"); resources && resources->is_array()) {
        for (const auto& e : *resources)
            if (const std::string* t = string_of(&e, "target"))
                if (auto child = walk_resource(ctx, *t, walk, 0)) root.children.push_back(std::move(*child));
    }
    out.items = build_folder_items(ctx, root);
    if (out.items.empty()) add_note(ctx, "The model's service has no operations");

    for (const auto& [prefix, names] : ctx.prefix_header_ops.entries)
        add_note(ctx, fmt::format("Headers starting with \"{}\" were not added ({}); add them by hand when needed",
                                  prefix, list_names(names)));
    if (!ctx.free_form_query_ops.empty())
        add_note(ctx, fmt::format("Free-form query parameters were not added ({}); add them by hand when needed",
                                  list_names(ctx.free_form_query_ops)));
    if (!ctx.event_stream_ops.empty())
        add_note(ctx, fmt::format(
                          "Event streams are not supported; these requests were created without their input stream: {}",
                          list_names(ctx.event_stream_ops)));
    if (!ctx.checksum_ops.empty())
        add_note(ctx,
                 fmt::format("These operations need a Content-MD5 or x-amz-checksum-* header, which is not added for "
                             "you: {}",
                             list_names(ctx.checksum_ops)));
    if (ctx.byte_budget == 0)
        ctx.warnings.push_back(
            "The model expands to more than 256 MB of requests (shapes repeat the same content); examples "
            "were cut short and some operations were skipped");

    if (const std::string* d = string_of(service_traits(ctx), "smithy.api#documentation")) {
        const std::string raw = cut_at_boundary(*d, documentation_input_cap);
        if (charge_bytes(ctx, raw.size())) out.docs = documentation_to_text(raw, documentation_output_cap, true);
    }
    out.variables = collection_variables(ctx, auth);
    out.warnings = std::move(ctx.warnings);
    out.auth = std::move(auth);
    return out;
}

std::size_t reachable_count(const Json& service) {
    std::size_t n = 0;
    for (const char* key : {"operations", "resources"})
        if (const Json* list = member_of(&service, key); list && list->is_array())
            for (const auto& e : *list)
                if (string_of(&e, "target")) ++n;
    return n;
}

}  // namespace

std::expected<workspace::ImportedCollection, std::string> import_smithy(std::string_view text,
                                                                        const SmithyImportOptions& options) {
    const std::string_view rest = detect::strip_byte_order_marks(text);
    if (text::is_blank(rest)) return std::unexpected("The document is empty");
    auto doc = json::parse_json(rest);
    if (!doc) return std::unexpected("Invalid JSON: " + doc.error().text());
    if (!is_smithy_model(*doc)) return std::unexpected("Not a Smithy JSON model");
    const Json& shapes = (*doc)["shapes"];
    std::vector<std::pair<std::string, const Json*>> services;
    for (const auto& [id, shape] : shapes.items()) {
        const std::string* type = string_of(&shape, "type");
        if (shape.is_object() && type && *type == "service") services.emplace_back(id, &shape);
    }
    if (services.empty()) return std::unexpected("The Smithy model has no service shape");
    const std::pair<std::string, const Json*>* chosen = nullptr;
    for (const auto& s : services)
        if (member_of(traits_of(s.second), "aws.api#service")) {
            chosen = &s;
            break;
        }
    if (!chosen) {
        std::size_t best = 0;
        for (const auto& s : services) {
            const std::size_t score = reachable_count(*s.second);
            if (!chosen || score > best) {
                chosen = &s;
                best = score;
            }
        }
    }
    SmithyContext ctx;
    ctx.shapes = &shapes;
    ctx.service_id = chosen->first;
    ctx.service = chosen->second;
    ctx.endpoint_domain = options.endpoint_domain;
    ctx.byte_budget = options.byte_allowance;
    if (const Json* ns = member_of(traits_of(ctx.service), "smithy.api#xmlNamespace")) ctx.service_xml_namespace = *ns;
    if (services.size() > 1)
        add_note(ctx, fmt::format("The model has {} services; only {} was imported", services.size(),
                                  short_name(ctx.service_id)));
    return import_service(ctx);
}

}  // namespace tavrel::formats::smithy
