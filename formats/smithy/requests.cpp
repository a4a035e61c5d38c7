#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/base64.hpp"
#include "core/text/percent.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/openapi/text.hpp"
#include "formats/postman/value_text.hpp"
#include "formats/smithy/context.hpp"

namespace tavrel::formats::smithy {

namespace {

constexpr std::size_t optional_row_cap = 60;
constexpr std::size_t note_name_cap = 30;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

workspace::KeyValue row(std::string key, std::string value, bool enabled, std::string description = {}) {
    return workspace::KeyValue{std::move(key), std::move(value), enabled, std::move(description)};
}

}  // namespace

bool is_plain_host(std::string_view s) {
    if (s.empty() || s.size() > 253 || s[0] == '-' || s[0] == '.' || s.find("..") != std::string_view::npos)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-' || c == '.')) return false;
    return true;
}

bool is_commercial_region(std::string_view s) {
    if (s == "aws-global") return true;
    bool prefixed = false;
    for (auto p : {"us-", "eu-", "ap-", "ca-", "sa-", "me-", "af-", "il-", "mx-"})
        if (s.starts_with(p)) prefixed = true;
    if (!prefixed || s.starts_with("us-gov-") || s.starts_with("us-iso") || s.starts_with("eu-isoe")) return false;
    return is_plain_host(s) && s.find('.') == std::string_view::npos;
}

bool is_header_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!ascii_letter(c) && !ascii_digit(c) &&
            std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
            return false;
    return true;
}

std::vector<TemplatePiece> split_template_labels(std::string_view t) {
    std::vector<TemplatePiece> out;
    std::size_t pos = 0;
    while (true) {
        const auto open = t.find('{', pos);
        if (open == std::string_view::npos) break;
        const auto close = t.find('}', open + 1);
        if (close == std::string_view::npos) break;
        const auto label = t.substr(open + 1, close - open - 1);
        if (label.empty() || label.find('{') != std::string_view::npos) break;
        out.push_back({std::string(t.substr(pos, open - pos)), std::string(label)});
        pos = close + 1;
    }
    out.push_back({std::string(t.substr(pos)), std::nullopt});
    return out;
}

std::string escape_url_template(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto open = s.find("{{", pos);
        const auto close = open == std::string_view::npos ? open : s.find("}}", open);
        if (close == std::string_view::npos) break;
        text::percent_encode_into(out, s.substr(pos, open - pos), text::not_unreserved);
        out.append(s.substr(open, close + 2 - open));
        pos = close + 2;
    }
    text::percent_encode_into(out, s.substr(pos), text::not_unreserved);
    return out;
}

bool is_json_media_type(std::string_view mt) {
    const std::string m = openapi::media_type_essence(mt);
    return m == "application/json" || m.ends_with("+json");
}

namespace {

std::string label_without_plus(std::string label) {
    while (!label.empty() && label.back() == '+') label.pop_back();
    return label;
}

}  // namespace

std::string host_prefixed_base_url(SmithyContext& ctx, const Json& operation, const Members& members,
                                   const Values& values) {
    const std::string& base = ctx.base_url;
    const Json* endpoint = member_of(traits_of(&operation), "smithy.api#endpoint");
    if (!endpoint) return base;
    const std::string* host_prefix = string_of(endpoint, "hostPrefix");
    const std::string tmpl = host_prefix ? *host_prefix : std::string();
    if (!base.starts_with("https://")) return base;
    std::string prefix;
    for (const auto& piece : split_template_labels(tmpl)) {
        for (char c : piece.literal)
            if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '.') return base;
        prefix += piece.literal;
        if (!piece.label) continue;
        const std::string label = label_without_plus(*piece.label);
        if (const TargetedMember* m = members.find(label))
            prefix += "{{" + label_variable(ctx, label, std::nullopt, *m, values.find(label)) + "}}";
        else prefix += "{" + label + "}";
    }
    return "https://" + prefix + base.substr(8);
}

// ---- REST bindings

std::vector<std::string> http_binding_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in,
                                              bool rest_xml) {
    const Json& op = *in.operation;
    std::string method, uri;
    if (const Json* http = member_of(traits_of(&op), "smithy.api#http"); http && http->is_object()) {
        const std::string* m = string_of(http, "method");
        method = m ? std::string(text::trim(*m)) : std::string();
        method = text::ascii_upper(method);
        const std::string* u = string_of(http, "uri");
        uri = u ? std::string(text::trim(*u)) : std::string();
    }
    const bool method_ok = !method.empty() && std::all_of(method.begin(), method.end(), ascii_letter);
    if (uri.find("{{") != std::string::npos || uri.find("}}") != std::string::npos) uri.clear();
    if (!method_ok || uri.empty() || uri[0] != '/') {
        add_note(ctx, fmt::format("{}: the operation has no valid HTTP binding; the request was created as POST /",
                                  req.name));
        if (!method_ok) method = "POST";
    }
    req.method = method;
    std::string path_template = !uri.empty() && uri[0] == '/' ? uri : "/";
    std::string literal_query;
    if (auto q = path_template.find('?'); q != std::string::npos) {
        literal_query = path_template.substr(q + 1);
        path_template.resize(q);
    }

    std::string url = host_prefixed_base_url(ctx, op, in.members, in.values);
    for (const auto& piece : split_template_labels(path_template)) {
        url += piece.literal;
        if (!piece.label) continue;
        std::optional<std::string_view> owner;
        std::string_view lit(piece.literal);
        if (auto slash = lit.rfind('/'); slash != std::string_view::npos) {
            auto before = lit.substr(0, slash);
            auto seg = before.substr(before.rfind('/') == std::string_view::npos ? 0 : before.rfind('/') + 1);
            if (!seg.empty()) owner = seg;
        }
        const std::string label = label_without_plus(*piece.label);
        const TargetedMember* m = in.members.find(label);
        if (m && has_trait(m->member, "smithy.api#httpLabel"))
            url += "{{" + label_variable(ctx, label, owner, *m, in.values.find(label)) + "}}";
        else url += "{" + label + "}";
    }

    std::vector<std::string> query;
    for (std::size_t from = 0; from <= literal_query.size();) {
        auto amp = literal_query.find('&', from);
        if (amp == std::string::npos) amp = literal_query.size();
        if (amp > from) query.push_back(literal_query.substr(from, amp - from));
        from = amp + 1;
    }

    std::size_t optional_rows = 0;
    std::optional<std::pair<std::string, const TargetedMember*>> payload;
    std::vector<std::pair<std::string, const TargetedMember*>> body_members;
    std::vector<std::string> left_out_wire;
    const auto value_or_sample = [&](const std::string& name, const TargetedMember& m) -> std::optional<Json> {
        if (const Json* v = in.values.find(name)) return *v;
        return sample_value(ctx, name, m, 0);
    };
    for (const auto& [name, m] : in.members.entries) {
        const Json* own = traits_of(m.member);
        const bool required = in.values.find(name) && has_trait(m.member, "smithy.api#required");
        if (member_of(own, "smithy.api#httpLabel")) continue;
        if (const std::string* q = string_of(own, "smithy.api#httpQuery")) {
            if (!required && optional_rows >= optional_row_cap) continue;
            auto value = value_or_sample(name, m);
            if (!value) continue;
            const std::string description = member_description(ctx, m.member, m.target.definition);
            const auto texts = value_texts(ctx, m, *value, TimestampPlace::url);
            const std::string key = strip_braces(*q);
            if (required) {
                for (const auto& t : texts) query.push_back(escape_url_template(key) + "=" + escape_url_template(t));
                if (!description.empty()) req.param_descriptions.push_back(row(key, "", true, description));
            } else if (!texts.empty()) {
                req.disabled_params.push_back(row(key, texts[0], false, description));
                ++optional_rows;
            }
            continue;
        }
        if (member_of(own, "smithy.api#httpQueryParams")) {
            if (ctx.free_form_query_ops.empty() || ctx.free_form_query_ops.back() != req.name)
                ctx.free_form_query_ops.push_back(req.name);
            continue;
        }
        if (const std::string* h = string_of(own, "smithy.api#httpHeader")) {
            if (!is_header_token(*h)) {
                add_note(ctx, fmt::format("{}: the header name \"{}\" is not valid and was skipped", req.name,
                                          strip_braces(*h)));
                continue;
            }
            if (!required && optional_rows >= optional_row_cap) continue;
            auto value = value_or_sample(name, m);
            if (!value) continue;
            std::string text;
            if (m.target.type == "string" && member_trait(m, "smithy.api#mediaType")) {
                text = text::base64_encode(json_value_as_text(*value));
            } else {
                const auto texts = value_texts(ctx, m, *value, TimestampPlace::header);
                for (std::size_t i = 0; i < texts.size(); ++i) text += (i ? ", " : "") + texts[i];
            }
            req.headers.push_back(
                row(*h, std::move(text), required, member_description(ctx, m.member, m.target.definition)));
            if (!required) ++optional_rows;
            continue;
        }
        if (const std::string* prefix = string_of(own, "smithy.api#httpPrefixHeaders")) {
            auto* names = ctx.prefix_header_ops.find(*prefix);
            if (!names) {
                ctx.prefix_header_ops.put(*prefix, {});
                names = ctx.prefix_header_ops.find(*prefix);
            }
            if (names->empty() || names->back() != req.name) names->push_back(req.name);
            continue;
        }
        if (member_of(own, "smithy.api#httpPayload")) {
            payload = {name, &m};
            continue;
        }
        body_members.emplace_back(name, &m);
        if (in.left_out_set.contains(name)) {
            const std::string* wire = string_of(own, rest_xml ? "smithy.api#xmlName" : "smithy.api#jsonName");
            left_out_wire.push_back(wire ? *wire : name);
        }
    }
    if (!query.empty()) {
        url += "?";
        for (std::size_t i = 0; i < query.size(); ++i) url += (i ? "&" : "") + query[i];
    }
    req.url = std::move(url);

    using workspace::BodyType;
    auto& body = req.body;
    if (payload) {
        const TargetedMember& p = *payload->second;
        const Json* v = in.values.find(payload->first);
        const std::string& t = p.target.type;
        const std::string* mt = nullptr;
        if (const Json* mtj = member_trait(p, "smithy.api#mediaType"); mtj && mtj->is_string())
            mt = &mtj->get_ref<const std::string&>();
        const bool streaming = member_trait(p, "smithy.api#streaming") != nullptr;
        if (t == "blob") {
            if (v && v->is_string() && !streaming) {
                const auto& s = v->get_ref<const std::string&>();
                auto parsed = json::parse_json(s);
                if (parsed && (parsed->is_array() || parsed->is_object())) {
                    body.type = BodyType::json;
                    body.text = s;
                } else {
                    body.type = BodyType::text;
                    body.text = s;
                    body.content_type = mt ? *mt : "text/plain";
                }
            } else if (streaming) {
                body.type = BodyType::binary;
                if (mt) body.content_type = *mt;
            } else if (!mt) {
                body.type = BodyType::json;
                body.text = "{}";
            } else {
                const std::string m = openapi::media_type_essence(*mt);
                if (is_json_media_type(*mt)) {
                    body.type = BodyType::json;
                    body.text = "{}";
                } else if (m.starts_with("text/") || m.ends_with("/xml") || m.ends_with("+xml")) {
                    body.type = BodyType::text;
                    body.content_type = *mt;
                } else {
                    body.type = BodyType::binary;
                    body.content_type = *mt;
                }
            }
        } else if (!v) {
        } else if (t == "enum" || t == "string") {
            body.type = BodyType::text;
            body.text = value_text(p, *v, TimestampPlace::payload_text);
            body.content_type = mt ? *mt : "text/plain";
        } else if (t == "structure" || t == "union") {
            if (rest_xml) {
                std::string name;
                if (const Json* xn = member_of(traits_of(p.member), "smithy.api#xmlName"))
                    name = xn->is_string() ? xn->get<std::string>() : std::string(short_name(p.target.id));
                else if (const std::string* txn = string_of(traits_of(p.target.definition), "smithy.api#xmlName"))
                    name = *txn;
                else name = std::string(short_name(p.target.id));
                const Json* ns = member_trait(p, "smithy.api#xmlNamespace");
                if (!ns && ctx.service_xml_namespace) ns = &*ctx.service_xml_namespace;
                body.type = BodyType::xml;
                write_xml_element(ctx, body.text, 0, name, ns, p, *v, 0);
            } else {
                auto wire = to_wire_json(ctx, p, *v, false, 0);
                body.type = BodyType::json;
                body.text = wire ? pretty_json(*wire) : "null";
            }
        } else {
            auto wire = to_wire_json(ctx, p, *v, rest_xml, 0);
            body.type = BodyType::json;
            body.text = wire ? pretty_json(*wire) : "null";
        }
    } else if (rest_xml && in.input && !body_members.empty()) {
        std::vector<XmlMemberRecord> records;
        for (const auto& [name, m] : body_members)
            if (const Json* v = in.values.find(name)) records.push_back({name, *m, v});
        const std::string* xn = string_of(traits_of(in.input->definition), "smithy.api#xmlName");
        const std::string root = xn ? *xn : std::string(short_name(in.input->id));
        const Json* ns = member_of(traits_of(in.input->definition), "smithy.api#xmlNamespace");
        if (!ns && ctx.service_xml_namespace) ns = &*ctx.service_xml_namespace;
        body.type = BodyType::xml;
        write_xml_structure(ctx, body.text, 0, root, ns, records, 0);
    } else if (!body_members.empty()) {
        Members subset;
        subset.reserve(body_members.size());
        for (const auto& [name, m] : body_members) subset.put(name, *m);
        body = members_json_body(ctx, subset, in.values, false);
    }
    return left_out_wire;
}

// ---- RPC-style protocols

std::vector<std::string> aws_json_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in,
                                          std::string_view version) {
    req.method = "POST";
    req.url = host_prefixed_base_url(ctx, *in.operation, in.members, in.values) + "/";
    req.headers.push_back(
        row("X-Amz-Target", strip_braces(fmt::format("{}.{}", short_name(ctx.service_id), req.name)), true));
    req.headers.push_back(row("Content-Type", fmt::format("application/x-amz-json-{}", version), true));
    req.body = members_json_body(ctx, in.members, in.values, true);
    return in.left_out;
}

void query_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in, bool ec2) {
    req.method = "POST";
    req.url = host_prefixed_base_url(ctx, *in.operation, in.members, in.values) + "/";
    std::vector<workspace::KeyValue> form;
    form.push_back(row("Action", strip_braces(req.name), true));
    const std::string* version = string_of(ctx.service, "version");
    form.push_back(row("Version", strip_braces(version ? *version : std::string()), true));
    for (const auto& [name, m] : in.members.entries) {
        if (!has_trait(m.member, "smithy.api#required")) continue;
        const Json* v = in.values.find(name);
        if (!v) continue;
        QueryPairs pairs;
        flatten_query_value(ctx, query_member_key(name, m.member, ec2), m, *v, ec2, pairs, 0);
        const std::string description = member_description(ctx, m.member, m.target.definition);
        for (auto& [k, t] : pairs) form.push_back(row(std::move(k), std::move(t), true, description));
    }
    std::size_t optional_rows = 0;
    for (const auto& [name, m] : in.members.entries) {
        if (optional_rows >= optional_row_cap) break;
        if (has_trait(m.member, "smithy.api#required")) continue;
        std::optional<Json> value;
        if (const Json* v = in.values.find(name)) value = *v;
        else value = sample_value(ctx, name, m, 0);
        if (!value) continue;
        QueryPairs pairs;
        flatten_query_value(ctx, query_member_key(name, m.member, ec2), m, *value, ec2, pairs, 0);
        const std::string description = member_description(ctx, m.member, m.target.definition);
        for (auto& [k, t] : pairs) {
            if (optional_rows >= optional_row_cap) break;
            form.push_back(row(std::move(k), std::move(t), false, description));
            ++optional_rows;
        }
    }
    req.body = workspace::Body{};
    req.body.type = workspace::BodyType::form_urlencoded;
    req.body.form = std::move(form);
}

std::vector<std::string> rpcv2_cbor_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in) {
    req.method = "POST";
    req.url = host_prefixed_base_url(ctx, *in.operation, in.members, in.values) + "/service/" +
              strip_braces(short_name(ctx.service_id)) + "/operation/" + strip_braces(req.name);
    req.headers.push_back(row("smithy-protocol", "rpc-v2-cbor", true));
    req.headers.push_back(row("Accept", "application/cbor", true));
    req.body = members_json_body(ctx, in.members, in.values, true);
    return in.left_out;
}

// ---- one operation

workspace::Request operation_request(SmithyContext& ctx, std::string_view id, const Json& def) {
    workspace::Request req;
    req.name = std::string(short_name(id));
    ctx.node_budget = operation_node_allowance;
    OperationInput in;
    in.operation = &def;
    if (const std::string* target = string_of(member_of(&def, "input"), "target")) {
        if (auto shape = resolve_shape(ctx, *target); shape && (shape->type == "structure" || shape->type == "union"))
            in.input = std::move(*shape);
    }
    const Json* traits = traits_of(&def);
    const Json* example = nullptr;
    if (const Json* examples = member_of(traits, "smithy.api#examples"); examples && examples->is_array()) {
        for (const auto& e : *examples) {
            const Json* input = member_of(&e, "input");
            if (input && input->is_object()) {
                example = input;
                break;
            }
        }
    }
    const std::string* token = nullptr;
    if (const Json* p = member_of(traits, "smithy.api#paginated"); p && p->is_object())
        token = string_of(p, "inputToken");
    if (!token)
        if (const Json* p = member_of(traits_of(ctx.service), "smithy.api#paginated"); p && p->is_object())
            token = string_of(p, "inputToken");
    ctx.expansion_stack.clear();
    if (in.input) ctx.expansion_stack.push_back(in.input->id);
    if (in.input) {
        const MemberDefs all = input_members(ctx, in.input->definition);
        in.members.reserve(all.entries.size());
        in.values.reserve(all.entries.size());
        for (const auto& [name, member_def] : all.entries) {
            auto m = resolve_member_target(ctx, member_def);
            if (!m) continue;
            if (m->target.type == "union" && member_trait(*m, "smithy.api#streaming")) {
                ctx.event_stream_ops.push_back(req.name);
                continue;
            }
            in.members.put(name, *m);
            std::optional<Json> value;
            const Json* from_example = model_member(ctx, example, name);
            if (from_example && !(token && *token == name)) {
                value = take_example_value(ctx, *from_example);
            } else if (has_trait(member_def, "smithy.api#required")) {
                value = sample_value(ctx, name, *m, 0);
            } else {
                in.left_out.push_back(name);
                in.left_out_set.insert(name);
            }
            if (value) in.values.put(name, std::move(*value));
        }
    }

    std::vector<std::string> note_names;
    switch (ctx.protocol) {
        case SmithyProtocol::aws_json1_0: note_names = aws_json_request(ctx, req, in, "1.0"); break;
        case SmithyProtocol::aws_json1_1: note_names = aws_json_request(ctx, req, in, "1.1"); break;
        case SmithyProtocol::aws_query: query_request(ctx, req, in, false); break;
        case SmithyProtocol::ec2_query: query_request(ctx, req, in, true); break;
        case SmithyProtocol::rpcv2_cbor: note_names = rpcv2_cbor_request(ctx, req, in); break;
        default: note_names = http_binding_request(ctx, req, in, ctx.protocol == SmithyProtocol::rest_xml); break;
    }

    if (const Json* auth = member_of(traits, "smithy.api#auth"); auth && auth->is_array() && auth->empty())
        req.auth = workspace::NoAuth{};
    const Json* checksum = member_of(traits, "aws.protocols#httpChecksum");
    const Json* required = member_of(checksum, "requestChecksumRequired");
    if ((required && required->is_boolean() && required->get<bool>()) ||
        member_of(traits, "smithy.api#httpChecksumRequired"))
        ctx.checksum_ops.push_back(req.name);

    std::string docs;
    if (const std::string* d = string_of(traits, "smithy.api#documentation")) {
        std::string raw = cut_at_boundary(*d, 65536);
        if (charge_bytes(ctx, raw.size())) docs = documentation_to_text(raw, 4000, true);
    }
    if (member_of(traits, "smithy.api#deprecated")) docs = docs.empty() ? "Deprecated." : "Deprecated.\n\n" + docs;
    if (!note_names.empty()) {
        std::string items;
        for (std::size_t i = 0; i < note_names.size() && i < note_name_cap; ++i) {
            std::string n = note_names[i];
            std::replace(n.begin(), n.end(), '`', '\'');
            items += (i ? ", `" : "`") + n + "`";
        }
        if (note_names.size() > note_name_cap) items += fmt::format(", and {} more", note_names.size() - note_name_cap);
        const std::string paragraph = fmt::format("Optional body members: {}.", items);
        docs = docs.empty() ? paragraph : docs + "\n\n" + paragraph;
    }
    req.docs = std::move(docs);
    return req;
}

}  // namespace tavrel::formats::smithy
