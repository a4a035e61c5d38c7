#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/civil_date.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "formats/smithy/context.hpp"

namespace tavrel::formats::smithy {

// ---- JSON

std::optional<Json> to_wire_json(SmithyContext& ctx, const TargetedMember& m, const Json& v, bool plain_names,
                                 unsigned depth) {
    if (!charge_node(ctx)) return std::nullopt;
    if (depth >= 33) return std::nullopt;
    const std::string& type = m.target.type;
    if (v.is_array() && (type == "list" || type == "set")) {
        auto element = resolve_member_target(ctx, member_of(m.target.definition, "member"));
        if (!element) return v;
        Json out = Json::array();
        for (const auto& e : v)
            if (auto w = to_wire_json(ctx, *element, e, plain_names, depth + 1)) out.push_back(std::move(*w));
        return out;
    }
    if (v.is_object() && type == "map") {
        auto value = resolve_member_target(ctx, member_of(m.target.definition, "value"));
        Values out;
        for (const auto& [k, e] : v.items()) {
            if (!value) {
                out.put(k, e);
                continue;
            }
            if (auto w = to_wire_json(ctx, *value, e, plain_names, depth + 1)) out.put(k, std::move(*w));
        }
        return object_of(std::move(out));
    }
    if (v.is_object() && (type == "structure" || type == "union")) {
        Values out;
        for (const auto& [k, e] : v.items()) {
            const Json* def = find_member(ctx, m.target.definition, k);
            if (!def) continue;
            auto member = resolve_member_target(ctx, def);
            if (!member) continue;
            const std::string* json_name = plain_names ? nullptr : string_of(traits_of(def), "smithy.api#jsonName");
            std::string key = strip_braces(json_name ? *json_name : k);
            if (auto w = to_wire_json(ctx, *member, e, plain_names, depth + 1)) out.put(std::move(key), std::move(*w));
        }
        return object_of(std::move(out));
    }
    if (type == "timestamp") return convert_timestamp(v, timestamp_format_of(m));
    if (type == "blob" && v.is_string()) return Json(text::base64_encode(v.get_ref<const std::string&>()));
    return v;
}

// ---- timestamps

std::string_view timestamp_format_of(const TargetedMember& m) {
    if (const Json* f = member_trait(m, "smithy.api#timestampFormat"); f && f->is_string()) {
        const auto& s = f->get_ref<const std::string&>();
        if (s == "http-date") return "http-date";
        if (s == "date-time") return "date-time";
    }
    return "epoch-seconds";
}

namespace {

constexpr std::int64_t min_seconds = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t max_seconds = 253'402'300'799;  // 9999-12-31T23:59:59Z

std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2), hour = digits(s, 11, 2),
         minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    std::string_view rest = s.substr(i);
    std::int64_t offset = 0;
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        auto oh = digits(rest, 1, 2), om = digits(rest, 4, 2);
        if (!oh || !om || *oh >= 24 || *om >= 60) return std::nullopt;
        offset = (rest[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    return text::days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace

Json convert_timestamp(const Json& v, std::string_view format) {
    std::int64_t seconds = 0;
    if (v.is_number()) {
        if (v.is_number_integer()) {
            seconds = v.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                   v.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                             : v.get<std::int64_t>();
        } else {
            const double d = v.get<double>();
            if (!std::isfinite(d)) return v;
            const double f = std::floor(d);
            seconds = f >= 9.2233720368547758e18    ? std::numeric_limits<std::int64_t>::max()
                      : f <= -9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::min()
                                                    : static_cast<std::int64_t>(f);
        }
    } else if (v.is_string()) {
        auto parsed = parse_rfc3339(text::trim(v.get_ref<const std::string&>()));
        if (!parsed) return v;
        seconds = *parsed;
    } else {
        return v;
    }
    seconds = std::clamp(seconds, min_seconds, max_seconds);
    if (format == "epoch-seconds") return Json(seconds);
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t secs = seconds - days * 86400;
    const text::CivilDate c = text::civil_from_days(days);
    const auto h = secs / 3600, mi = secs / 60 % 60, se = secs % 60;
    if (format == "http-date") {
        static constexpr std::string_view day_names[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
        static constexpr std::string_view month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const auto weekday = ((days % 7) + 7) % 7;
        return Json(fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", day_names[weekday], c.d,
                                month_names[c.m - 1], c.y, h, mi, se));
    }
    return Json(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.y, c.m, c.d, h, mi, se));
}

// ---- XML

std::string xml_element_name(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto [c, n] = code_point_at(s, i);
        if (text::is_unicode_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_')
            out.append(s.substr(i, n));
        i += n;
    }
    return out.empty() ? "element" : out;
}

std::string xml_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

namespace {

std::string xml_namespace_attribute(const Json* ns) {
    const std::string* uri = string_of(ns, "uri");
    if (!uri || uri->empty()) return {};
    const std::string* prefix = string_of(ns, "prefix");
    if (prefix && !prefix->empty()) return fmt::format(" xmlns:{}=\"{}\"", xml_element_name(*prefix), xml_escape(*uri));
    return fmt::format(" xmlns=\"{}\"", xml_escape(*uri));
}

const std::string* xml_name_trait(const Json* def) { return string_of(traits_of(def), "smithy.api#xmlName"); }

void write_indent(std::string& out, int indent) { out.append(static_cast<std::size_t>(indent) * 2, ' '); }

void write_xml_wrapped(std::string& out, int indent, const std::string& open, const std::string& children,
                       std::string_view name) {
    write_indent(out, indent);
    if (children.empty()) {
        out += open + "/>\n";
        return;
    }
    out += open + ">\n" + children;
    write_indent(out, indent);
    out += "</" + xml_element_name(name) + ">\n";
}

void write_xml_map_entry(SmithyContext& ctx, std::string& out, int indent, const ResolvedShape& map,
                         const std::string& key, const Json& value, unsigned depth) {
    const Json* key_def = member_of(map.definition, "key");
    const Json* value_def = member_of(map.definition, "value");
    const std::string* kn = xml_name_trait(key_def);
    const std::string* vn = xml_name_trait(value_def);
    const std::string key_name = xml_element_name(kn ? *kn : "key");
    write_indent(out, indent);
    out += "<" + key_name + ">" + xml_escape(key) + "</" + key_name + ">\n";
    if (!value_def) return;
    if (auto vm = resolve_member_target(ctx, value_def))
        write_xml_element(ctx, out, indent, vn ? *vn : "value", nullptr, *vm, value, depth + 1);
}

}  // namespace

void write_xml_element(SmithyContext& ctx, std::string& out, int indent, std::string_view name, const Json* ns,
                       const TargetedMember& m, const Json& v, unsigned depth) {
    if (depth > 32) return;
    const std::string open = "<" + xml_element_name(name) + xml_namespace_attribute(ns);
    const std::string& type = m.target.type;
    const bool is_list = type == "list" || type == "set";
    const bool is_struct = type == "structure" || type == "union";
    if (v.is_array() && is_list) {
        std::string children;
        if (auto element = resolve_member_target(ctx, member_of(m.target.definition, "member"))) {
            const std::string* en = xml_name_trait(element->member);
            for (const auto& e : v) {
                if (!charge_node(ctx)) break;
                write_xml_element(ctx, children, indent + 1, en ? *en : "member", nullptr, *element, e, depth + 1);
            }
        }
        write_xml_wrapped(out, indent, open, children, name);
        return;
    }
    if (v.is_object() && type == "map") {
        std::string children;
        for (const auto& [k, e] : v.items()) {
            std::string entry;
            write_xml_map_entry(ctx, entry, indent + 2, m.target, k, e, depth + 1);
            write_xml_wrapped(children, indent + 1, "<entry", entry, "entry");
        }
        write_xml_wrapped(out, indent, open, children, name);
        return;
    }
    if (v.is_object() && is_struct) {
        std::vector<XmlMemberRecord> records;
        for (const auto& [k, e] : v.items()) {
            const Json* def = find_member(ctx, m.target.definition, k);
            if (!def) continue;
            auto member = resolve_member_target(ctx, def);
            if (!member) continue;
            records.push_back({k, std::move(*member), &e});
        }
        write_xml_structure(ctx, out, indent, name, ns, records, depth);
        return;
    }
    if (is_list || is_struct || type == "map") {
        write_indent(out, indent);
        out += open + "/>\n";
        return;
    }
    write_indent(out, indent);
    out += open + ">" + xml_escape(value_text(m, v, TimestampPlace::xml)) + "</" + xml_element_name(name) + ">\n";
}

void write_xml_structure(SmithyContext& ctx, std::string& out, int indent, std::string_view name, const Json* ns,
                         const std::vector<XmlMemberRecord>& records, unsigned depth) {
    std::string open = "<" + xml_element_name(name) + xml_namespace_attribute(ns);
    std::string children;
    for (const auto& r : records) {
        const std::string* xn = xml_name_trait(r.member.member);
        const std::string wire = xn ? *xn : r.name;
        if (has_trait(r.member.member, "smithy.api#xmlAttribute")) {
            open += " " + xml_element_name(wire) + "=\"" +
                    xml_escape(value_text(r.member, *r.value, TimestampPlace::xml)) + "\"";
            continue;
        }
        if (!charge_node(ctx) || depth >= 32) continue;
        const Json* member_ns = member_of(traits_of(r.member.member), "smithy.api#xmlNamespace");
        const bool flattened = has_trait(r.member.member, "smithy.api#xmlFlattened");
        const std::string& type = r.member.target.type;
        if (flattened && r.value->is_array() && (type == "list" || type == "set")) {
            if (auto element = resolve_member_target(ctx, member_of(r.member.target.definition, "member")))
                for (const auto& e : *r.value)
                    write_xml_element(ctx, children, indent + 1, wire, member_ns, *element, e, depth + 2);
        } else if (flattened && r.value->is_object() && type == "map") {
            for (const auto& [k, e] : r.value->items()) {
                std::string entry;
                write_xml_map_entry(ctx, entry, indent + 2, r.member.target, k, e, depth + 2);
                write_xml_wrapped(children, indent + 1,
                                  "<" + xml_element_name(wire) + xml_namespace_attribute(member_ns), entry, wire);
            }
        } else {
            write_xml_element(ctx, children, indent + 1, wire, member_ns, r.member, *r.value, depth + 1);
        }
    }
    write_xml_wrapped(out, indent, open, children, name);
}

// ---- query pairs

void flatten_query_value(SmithyContext& ctx, const std::string& key, const TargetedMember& m, const Json& v, bool ec2,
                         QueryPairs& out, unsigned depth) {
    if (!charge_node(ctx) || depth > 32) return;
    const std::string& type = m.target.type;
    if (v.is_array() && (type == "list" || type == "set")) {
        auto element = resolve_member_target(ctx, member_of(m.target.definition, "member"));
        if (!element) return;
        std::string segment;
        if (!ec2 && !has_trait(m.member, "smithy.api#xmlFlattened")) {
            const std::string* xn = xml_name_trait(element->member);
            segment = "." + (xn ? *xn : std::string("member"));
        }
        std::size_t i = 0;
        for (const auto& e : v)
            flatten_query_value(ctx, fmt::format("{}{}.{}", key, segment, ++i), *element, e, ec2, out, depth + 1);
        return;
    }
    if (v.is_object() && (type == "structure" || type == "union")) {
        for (const auto& [k, e] : v.items()) {
            const Json* def = find_member(ctx, m.target.definition, k);
            if (!def) continue;
            auto member = resolve_member_target(ctx, def);
            if (!member) continue;
            flatten_query_value(ctx, key + "." + query_member_key(k, def, ec2), *member, e, ec2, out, depth + 1);
        }
        return;
    }
    if (v.is_object() && type == "map") {
        const Json* key_def = member_of(m.target.definition, "key");
        const Json* value_def = member_of(m.target.definition, "value");
        const std::string* kn = xml_name_trait(key_def);
        const std::string* vn = xml_name_trait(value_def);
        const std::string segment = has_trait(m.member, "smithy.api#xmlFlattened") ? "" : ".entry";
        auto value_member = value_def ? resolve_member_target(ctx, value_def) : std::nullopt;
        std::size_t i = 0;
        for (const auto& [k, e] : v.items()) {
            const std::string base = fmt::format("{}{}.{}", key, segment, ++i);
            out.emplace_back(strip_braces(base + "." + (kn ? *kn : "key")), k);
            if (value_member)
                flatten_query_value(ctx, base + "." + (vn ? *vn : "value"), *value_member, e, ec2, out, depth + 1);
        }
        return;
    }
    std::string text = value_text(m, v, TimestampPlace::form);
    if (!charge_bytes(ctx, key.size() + text.size())) return;
    out.emplace_back(strip_braces(key), std::move(text));
}

}  // namespace tavrel::formats::smithy
