#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "formats/postman/value_text.hpp"
#include "formats/smithy/context.hpp"

namespace tavrel::formats::smithy {

// ---- context

bool charge_bytes(SmithyContext& ctx, std::uint64_t n) {
    if (n >= ctx.byte_budget) {
        ctx.byte_budget = 0;
        return false;
    }
    ctx.byte_budget -= n;
    return true;
}

bool charge_node(SmithyContext& ctx) {
    if (ctx.node_budget == 0) return false;
    --ctx.node_budget;
    return charge_bytes(ctx, 16);
}

void add_note(SmithyContext& ctx, std::string text) {
    if (ctx.warning_set.contains(text)) return;
    if (!charge_bytes(ctx, text.size())) return;
    ctx.warning_set.insert(text);
    ctx.warnings.push_back(std::move(text));
}

std::string list_names(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    if (names.size() > 5) out += ", …";
    return out;
}

std::string_view short_name(std::string_view id) {
    auto hash = id.find('#');
    return hash == std::string_view::npos ? id : id.substr(hash + 1);
}

const Json* member_of(const Json* obj, std::string_view key) {
    if (!obj || !obj->is_object()) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &*it;
}

const std::string* string_of(const Json* obj, std::string_view key) {
    const Json* m = member_of(obj, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

const Json* traits_of(const Json* def) {
    const Json* t = member_of(def, "traits");
    return t && t->is_object() ? t : nullptr;
}

bool has_trait(const Json* def, std::string_view trait) { return member_of(traits_of(def), trait) != nullptr; }

const Json* model_member(SmithyContext& ctx, const Json* obj, std::string_view key) {
    constexpr std::size_t linear_lookup_max = 16;
    if (!obj || !obj->is_object() || obj->size() <= linear_lookup_max) return member_of(obj, key);
    auto [it, made] = ctx.model_indexes.try_emplace(obj);
    auto& index = it->second;
    if (made) {
        index.reserve(obj->size());
        for (const auto& [k, v] : obj->items()) index.emplace(k, &v);  // the first of a repeated key, as find
    }
    auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

Json object_of(OrderedMap<Json>&& map) {
    Json obj = Json::object();
    auto& members = obj.get_ref<Json::object_t&>();
    members.reserve(map.entries.size());
    for (auto& [k, v] : map.entries) members.Container::emplace_back(std::move(k), std::move(v));
    return obj;
}

// ---- shapes

namespace {

const Json null_definition = nullptr;

struct PreludeShape {
    std::string_view name;
    std::string_view type;
};
constexpr PreludeShape prelude[] = {
    {"Blob", "blob"},
    {"Boolean", "boolean"},
    {"PrimitiveBoolean", "boolean"},
    {"String", "string"},
    {"Byte", "byte"},
    {"PrimitiveByte", "byte"},
    {"Short", "short"},
    {"PrimitiveShort", "short"},
    {"Integer", "integer"},
    {"PrimitiveInteger", "integer"},
    {"Long", "long"},
    {"PrimitiveLong", "long"},
    {"Float", "float"},
    {"PrimitiveFloat", "float"},
    {"Double", "double"},
    {"PrimitiveDouble", "double"},
    {"BigInteger", "bigInteger"},
    {"BigDecimal", "bigDecimal"},
    {"Timestamp", "timestamp"},
    {"Document", "document"},
    {"Unit", "structure"},
};

}  // namespace

std::optional<ResolvedShape> resolve_shape(SmithyContext& ctx, std::string_view id) {
    if (const Json* def = model_member(ctx, ctx.shapes, id)) {
        const std::string* type = string_of(def, "type");
        if (!type) {
            add_note(ctx, fmt::format("Shape \"{}\" has no type and was skipped", id));
            return std::nullopt;
        }
        return ResolvedShape{std::string(id), *type, def};
    }
    if (id.starts_with("smithy.api#")) {
        const auto rest = id.substr(11);
        for (const auto& p : prelude)
            if (p.name == rest) return ResolvedShape{std::string(id), std::string(p.type), &null_definition};
    }
    add_note(ctx, fmt::format("Shape \"{}\" is not defined; members that use it were left out", id));
    return std::nullopt;
}

std::optional<TargetedMember> resolve_member_target(SmithyContext& ctx, const Json* member) {
    const std::string* target = string_of(member, "target");
    if (!target) return std::nullopt;
    auto shape = resolve_shape(ctx, *target);
    if (!shape) return std::nullopt;
    return TargetedMember{member, std::move(*shape)};
}

void collect_members_into(SmithyContext& ctx, const Json* def, MemberDefs& out,
                          std::unordered_set<std::string>& visited, int depth) {
    if (depth > 8) return;
    if (const Json* mixins = member_of(def, "mixins"); mixins && mixins->is_array()) {
        for (const auto& m : *mixins) {
            const std::string* target = string_of(&m, "target");
            if (!target || !visited.insert(*target).second) continue;
            if (const Json* mixin = model_member(ctx, ctx.shapes, *target))
                collect_members_into(ctx, mixin, out, visited, depth + 1);
        }
    }
    const Json* members = member_of(def, "members");
    if (!members || !members->is_object()) return;
    if (!charge_bytes(ctx, members->size())) return;
    for (const auto& [name, m] : members->items())
        if (m.is_object()) out.put(name, &m);
}

MemberDefs input_members(SmithyContext& ctx, const Json* def) {
    MemberDefs out;
    std::unordered_set<std::string> visited;
    collect_members_into(ctx, def, out, visited, 0);
    return out;
}

const Json* find_member(SmithyContext& ctx, const Json* def, std::string_view name) {
    const Json* own = model_member(ctx, member_of(def, "members"), name);
    if (own && own->is_object()) return own;
    if (!member_of(def, "mixins")) return nullptr;
    MemberDefs all = input_members(ctx, def);
    const Json* const* found = all.find(name);
    return found && (*found)->is_object() ? *found : nullptr;
}

// ---- samples

Json enum_sample(std::string_view member_name, const Json* member_def) {
    if (const Json* v = member_of(traits_of(member_def), "smithy.api#enumValue")) {
        if (v->is_number() || v->is_string()) return *v;
    }
    return Json(std::string(member_name));
}

namespace {

std::string joined_words(std::string_view name) {
    std::string out;
    for (const auto& w : split_name_words(name)) out += w;
    return out;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
    for (auto l : list)
        if (s == l) return true;
    return false;
}

std::optional<double> finite_number(const Json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::uint64_t> non_negative_integer(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

std::int64_t saturate(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = text::utf8_sequence_length(s, i);
        i += len ? len : 1;
        ++n;
    }
    return n;
}

}  // namespace

std::int64_t number_sample(std::string_view name, const TargetedMember& m) {
    const std::string joined = joined_words(name);
    double value =
        one_of(joined, {"limit", "maxkeys", "maxitems", "pagesize", "maxresults", "maxrecords", "maxentries"}) ? 10 : 1;
    if (const Json* range = member_trait(m, "smithy.api#range"); range && range->is_object()) {
        auto min = finite_number(member_of(range, "min"));
        auto max = finite_number(member_of(range, "max"));
        if (min && value < *min) value = std::ceil(*min);
        if (max && *max < value) value = std::floor(*max);
    }
    return saturate(value);
}

std::string string_sample_for_name(std::string_view signing_name, std::string_view name) {
    const auto words = split_name_words(name);
    std::string joined;
    for (const auto& w : words) joined += w;
    if (one_of(joined, {"path", "pathprefix"})) return "/";
    if (one_of(joined, {"text", "message", "subject", "comment", "messagebody", "description"}))
        return "Hello from Tavrel";
    if (one_of(joined, {"role", "rolearn", "servicerolearn", "executionrolearn"}))
        return "arn:aws:iam::123456789012:role/example-role";
    if (one_of(joined, {"owner", "ownerid", "accountid", "awsaccountid"})) return "123456789012";
    if (one_of(joined, {"email", "emailaddress", "fromemailaddress"})) return "user@example.com";
    if (one_of(joined, {"region", "regionname"})) return "us-east-1";
    if (one_of(joined, {"bucket", "bucketname"})) return "amzn-s3-demo-bucket";
    if (one_of(joined, {"accept", "contenttype"})) return "application/json";
    if (joined == "modelid") return "amazon.nova-micro-v1:0";
    if (joined == "queueurl") return "https://sqs.us-east-1.example.com/123456789012/example-queue";
    if (words.empty()) return "example";
    const std::string& last = words.back();
    std::string prefix;
    if (words.size() == 1) prefix = "resource";
    else
        for (std::size_t i = 0; i + 1 < words.size(); ++i) prefix += (i ? "-" : "") + words[i];
    if (last == "id" && words.size() > 1) return "example-" + prefix + "-id";
    if (last == "arn")
        return fmt::format("arn:aws:{}:us-east-1:123456789012:example-{}",
                           signing_name.empty() ? "service" : signing_name, prefix);
    if (last == "url" || last == "uri" || last == "endpoint") return "https://example.com";
    if (last == "name" && words.size() > 1) return "example-" + prefix;
    return "example";
}

std::optional<std::uint64_t> length_min(const TargetedMember& m) {
    const Json* length = member_trait(m, "smithy.api#length");
    if (!length || !length->is_object()) return std::nullopt;
    return non_negative_integer(member_of(length, "min"));
}

std::string fit_string_length(std::string text, const TargetedMember& m) {
    const Json* length = member_trait(m, "smithy.api#length");
    if (!length || !length->is_object()) return text;
    if (auto min = non_negative_integer(member_of(length, "min"))) {
        const std::uint64_t want = std::min<std::uint64_t>(*min, 1024);
        for (std::size_t n = scalar_count(text); n < want; ++n) text.push_back('x');
    }
    if (auto max = non_negative_integer(member_of(length, "max"))) {
        std::size_t i = 0;
        for (std::uint64_t k = 0; k < *max && i < text.size(); ++k) {
            const std::size_t len = text::utf8_sequence_length(text, i);
            i += len ? len : 1;
        }
        text.resize(i);
    }
    return text;
}

namespace {

bool is_event_stream(const TargetedMember& m) {
    return m.target.type == "union" && member_trait(m, "smithy.api#streaming") != nullptr;
}

std::optional<Json> structure_sample(SmithyContext& ctx, const TargetedMember& m, unsigned depth) {
    if (depth > 9) return std::nullopt;
    auto& stack = ctx.expansion_stack;
    if (stack.size() >= 32 || std::find(stack.begin(), stack.end(), m.target.id) != stack.end()) return std::nullopt;
    stack.push_back(m.target.id);
    const bool is_union = m.target.type == "union";
    Values obj;
    for (const auto& [name, def] : input_members(ctx, m.target.definition).entries) {
        if (!is_union && !has_trait(def, "smithy.api#required")) continue;
        auto candidate = resolve_member_target(ctx, def);
        if (!candidate || is_event_stream(*candidate)) continue;
        auto value = sample_value(ctx, name, *candidate, depth + 1);
        if (value && charge_bytes(ctx, name.size())) {
            obj.put(name, std::move(*value));
            if (is_union) break;
        }
        if (ctx.node_budget == 0) break;
    }
    stack.pop_back();
    return object_of(std::move(obj));
}

}  // namespace

std::optional<Json> sample_value(SmithyContext& ctx, std::string_view name, const TargetedMember& m, unsigned depth) {
    if (!charge_node(ctx)) return std::nullopt;
    if (member_trait(m, "smithy.api#idempotencyToken")) return Json("{{$guid}}");
    if (const Json* def = member_trait(m, "smithy.api#default")) {
        const bool empty = def->is_null() || (def->is_string() && def->get_ref<const std::string&>().empty()) ||
                           (def->is_array() && def->empty()) || (def->is_object() && def->empty());
        if (!empty) return take_example_value(ctx, *def);
    }
    const std::string& type = m.target.type;
    if (type.size() < 3 || type.size() > 10) return std::nullopt;
    if (type == "string") {
        if (const Json* e = member_trait(m, "smithy.api#enum"); e && e->is_array() && !e->empty()) {
            if (const Json* v = member_of(&(*e)[0], "value")) return take_example_value(ctx, *v);
        }
        std::string s = fit_string_length(string_sample_for_name(ctx.signing_name, name), m);
        if (!charge_bytes(ctx, s.size())) return std::nullopt;
        return Json(std::move(s));
    }
    if (type == "enum" || type == "intEnum") {
        const Json* members = member_of(m.target.definition, "members");
        if (!members || !members->is_object() || members->empty()) return std::nullopt;
        auto first = members->items().begin();
        return enum_sample(first.key(), &first.value());
    }
    if (type == "boolean") return Json(false);
    if (type == "blob") return Json("example");
    if (type == "document") return Json::object();
    if (type == "timestamp") return Json(1704110400);
    if (one_of(type, {"byte", "short", "integer", "long", "float", "double", "bigInteger", "bigDecimal"}))
        return Json(number_sample(name, m));
    if (type == "list" || type == "set") {
        auto element = resolve_member_target(ctx, member_of(m.target.definition, "member"));
        std::optional<Json> item;
        if (element && depth <= 9) item = sample_value(ctx, singular_noun(name), *element, depth + 1);
        if (!item) return Json::array();
        std::uint64_t count = 1;
        if (auto min = length_min(m); min && *min > 1) count = std::min<std::uint64_t>(*min, 5);
        Json arr = Json::array();
        // Each copy is generated nodes too: a list whose element is a list of itself would
        // otherwise grow fivefold at every level below the node allowance.
        const std::uint64_t nodes = json_node_count(*item, ctx.node_budget);
        for (std::uint64_t k = 1; k < count; ++k) {
            if (nodes > ctx.node_budget) break;
            if (!charge_bytes(ctx, json_size_estimate(*item, ctx.byte_budget))) break;
            ctx.node_budget -= nodes;
            arr.push_back(*item);
        }
        arr.push_back(std::move(*item));
        return arr;
    }
    if (type == "map") {
        auto key = resolve_member_target(ctx, member_of(m.target.definition, "key"));
        auto value = resolve_member_target(ctx, member_of(m.target.definition, "value"));
        if (depth > 9 || !key || !value) return Json::object();
        auto key_sample = sample_value(ctx, "key", *key, depth + 1);
        std::string key_text = key_sample ? json_value_as_text(*key_sample) : std::string();
        if (key_text.empty()) key_text = "key";
        auto value_sample = sample_value(ctx, singular_noun(name), *value, depth + 1);
        Json obj = Json::object();
        if (value_sample) obj[key_text] = std::move(*value_sample);
        return obj;
    }
    if (type == "structure" || type == "union") return structure_sample(ctx, m, depth);
    return std::nullopt;
}

// ---- member routines

const Json* member_trait(const Json* member_def, const Json* target_def, std::string_view trait) {
    if (const Json* v = member_of(traits_of(member_def), trait)) return v;
    return member_of(traits_of(target_def), trait);
}

std::string strip_braces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '{' && c != '}') out.push_back(c);
    return out;
}

std::string singular_noun(std::string_view word) {
    const std::string lower = text::ascii_lower(word);
    const std::string_view l(lower);
    if (l.size() > 3 && l.ends_with("ies")) return std::string(word.substr(0, word.size() - 3)) + "y";
    if ((l.size() > 3 && (l.ends_with("sses") || l.ends_with("uses"))) || (l.size() > 4 && l.ends_with("iases")))
        return std::string(word.substr(0, word.size() - 2));
    if (l.ends_with("ss") || l.ends_with("us") || l.ends_with("is")) return std::string(word);
    if (l.ends_with("s")) return std::string(word.substr(0, word.size() - 1));
    return std::string(word);
}

std::string camel_case_name(std::string_view name) {
    const auto words = split_name_words(name);
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) out += i == 0 ? words[i] : upper_first(words[i]);
    return out;
}

namespace {

void size_walk(const Json& v, std::uint64_t limit, std::uint64_t& sum) {
    if (sum > limit) return;
    if (v.is_string()) sum += 2 + v.get_ref<const std::string&>().size();
    else if (v.is_array()) {
        sum += 2 + v.size();
        for (const auto& e : v) {
            if (sum > limit) return;
            size_walk(e, limit, sum);
        }
    } else if (v.is_object()) {
        sum += 2 + 4 * v.size();
        for (const auto& [k, e] : v.items()) {
            if (sum > limit) return;
            sum += k.size();
            size_walk(e, limit, sum);
        }
    } else {
        sum += 5;
    }
}

}  // namespace

std::uint64_t json_node_count(const Json& v, std::uint64_t limit) {
    std::uint64_t n = 1;
    if (v.is_array() || v.is_object())
        for (const auto& e : v) {
            if (n > limit) break;
            n += json_node_count(e, limit - n);
        }
    return n;
}

std::uint64_t json_size_estimate(const Json& v, std::uint64_t limit) {
    std::uint64_t sum = 0;
    size_walk(v, limit, sum);
    return sum;
}

std::optional<Json> take_example_value(SmithyContext& ctx, const Json& v) {
    if (!charge_bytes(ctx, json_size_estimate(v, ctx.byte_budget))) return std::nullopt;
    return v;
}

std::string value_text(const TargetedMember& m, const Json& v, TimestampPlace place) {
    const std::string& type = m.target.type;
    if (type == "blob" && v.is_string()) return text::base64_encode(v.get_ref<const std::string&>());
    if (type == "timestamp") {
        std::string_view format;
        if (const Json* f = member_trait(m, "smithy.api#timestampFormat"); f && f->is_string()) {
            const auto& s = f->get_ref<const std::string&>();
            if (s == "epoch-seconds" || s == "http-date" || s == "date-time") format = s;
        }
        if (format.empty()) {
            switch (place) {
                case TimestampPlace::payload_text: format = "epoch-seconds"; break;
                case TimestampPlace::header: format = "http-date"; break;
                default: format = "date-time"; break;
            }
        }
        return json_value_as_text(convert_timestamp(v, format));
    }
    return json_value_as_text(v);
}

std::vector<std::string> value_texts(SmithyContext& ctx, const TargetedMember& m, const Json& v, TimestampPlace place) {
    if (v.is_array() && (m.target.type == "list" || m.target.type == "set")) {
        auto element = resolve_member_target(ctx, member_of(m.target.definition, "member"));
        if (!element) return {};
        std::vector<std::string> out;
        for (const auto& e : v) out.push_back(value_text(*element, e, place));
        return out;
    }
    return {value_text(m, v, place)};
}

std::string member_description(SmithyContext& ctx, const Json* member_def, const Json* target_def) {
    const Json* doc = member_trait(member_def, target_def, "smithy.api#documentation");
    std::string text =
        doc && doc->is_string() ? cut_at_boundary(doc->get_ref<const std::string&>(), 4096) : std::string();
    if (!charge_bytes(ctx, text.size())) return {};
    text = documentation_to_text(text, 400, false);
    for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1)) {
        if (at >= 19) {
            text.resize(at + 1);
            break;
        }
    }
    return truncate_text(text::trim(text), 200, false);
}

std::string query_member_key(std::string_view name, const Json* member_def, bool ec2) {
    const std::string* xml = string_of(traits_of(member_def), "smithy.api#xmlName");
    if (!ec2) return xml ? *xml : std::string(name);
    if (const std::string* q = string_of(traits_of(member_def), "aws.protocols#ec2QueryName")) return *q;
    return upper_first(xml ? std::string_view(*xml) : name);
}

std::string pretty_json(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

workspace::Body members_json_body(SmithyContext& ctx, const Members& members, const Values& values, bool names_only) {
    Values obj;
    obj.reserve(members.entries.size());
    for (const auto& [name, m] : members.entries) {
        const Json* value = values.find(name);
        if (!value) continue;
        auto wire = to_wire_json(ctx, m, *value, names_only, 0);
        if (!wire) continue;
        const std::string* json_name = names_only ? nullptr : string_of(traits_of(m.member), "smithy.api#jsonName");
        obj.put(strip_braces(json_name ? *json_name : name), std::move(*wire));
    }
    workspace::Body body;
    body.type = workspace::BodyType::json;
    body.text = pretty_json(object_of(std::move(obj)));
    return body;
}

std::string label_variable(SmithyContext& ctx, std::string_view label, std::optional<std::string_view> owner,
                           const TargetedMember& m, const Json* value) {
    std::string v = camel_case_name(label);
    if (v.empty()) v = "label";
    if (owner && one_of(v, {"id", "key", "arn", "name", "uuid", "identifier"})) {
        std::string o = camel_case_name(singular_noun(*owner));
        if (!o.empty()) {
            v = o + text::ascii_upper(v[0]) + v.substr(1);
        }
    }
    const std::string lower = text::ascii_lower(v);
    if (auto it = ctx.label_var_names.find(lower); it != ctx.label_var_names.end()) v = it->second;
    else ctx.label_var_names.emplace(lower, v);
    if (!ctx.label_vars.find(v)) {
        std::string text;
        if (value) {
            text = value_text(m, *value, TimestampPlace::url);
        } else if (auto sample = sample_value(ctx, label, m, 0)) {
            text = value_text(m, *sample, TimestampPlace::url);
        }
        ctx.label_vars.put(v, std::move(text));
    }
    return v;
}

}  // namespace tavrel::formats::smithy
