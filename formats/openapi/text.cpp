#include "formats/openapi/text.hpp"

#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include <glib.h>

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::formats::openapi {

namespace {

struct CodePoint {
    gunichar c = 0;
    std::size_t len = 1;
};

std::vector<CodePoint> code_points(std::string_view s) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = text::utf8_sequence_length(s, i);
        if (n == 0) {
            out.push_back({0xFFFD, 1});
            ++i;
            continue;
        }
        out.push_back({g_utf8_get_char(s.data() + i), n});
        i += n;
    }
    return out;
}

void append_unichar(std::string& out, gunichar c) {
    char buf[8];
    int n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& obj, std::string_view key) {
    const Json* m = member(obj, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

std::string trimmed_string(const Json& obj, std::string_view key) {
    const std::string* s = string_member(obj, key);
    return s ? std::string(text::trim(*s)) : std::string();
}

std::string camel_identifier(std::string_view s) {
    auto cps = code_points(s);
    std::vector<std::vector<gunichar>> words;
    std::vector<gunichar> cur;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        gunichar c = cps[i].c;
        if (!g_unichar_isalnum(c)) {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
            continue;
        }
        if (g_unichar_isupper(c) && !cur.empty()) {
            bool prev_upper = g_unichar_isupper(cur.back());
            bool next_lower = i + 1 < cps.size() && g_unichar_islower(cps[i + 1].c);
            if (!prev_upper || next_lower) {
                words.push_back(std::move(cur));
                cur.clear();
            }
        }
        cur.push_back(c);
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    std::string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        for (std::size_t k = 0; k < words[w].size(); ++k) {
            gunichar c = g_unichar_tolower(words[w][k]);
            if (w > 0 && k == 0) c = g_unichar_toupper(c);
            append_unichar(out, c);
        }
    }
    return out;
}

std::string singular_noun(std::string_view word) {
    std::string lower = text::ascii_lower(word);
    if (word.size() >= 4 && lower.ends_with("ies")) {
        bool upper = word.ends_with("IES");
        return std::string(word.substr(0, word.size() - 3)) + (upper ? "Y" : "y");
    }
    if (word.ends_with("s") && !word.ends_with("ss") && !word.ends_with("us") && !word.ends_with("is"))
        return std::string(word.substr(0, word.size() - 1));
    return std::string(word);
}

std::string server_url(const Json& server) {
    const std::string* url = string_member(server, "url");
    if (!url) return {};
    const Json* vars = member(server, "variables");
    std::string out;
    std::string_view s = *url;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t open = s.find('{', i);
        if (open == std::string_view::npos) break;
        std::size_t close = s.find('}', open + 1);
        if (close == std::string_view::npos) break;
        out.append(s.substr(i, open - i));
        std::string_view name = s.substr(open + 1, close - open - 1);
        const Json* var = vars ? member(*vars, name) : nullptr;
        const Json* def = var ? member(*var, "default") : nullptr;
        if (def) out += value_text(*def);
        else out.append(s.substr(open, close - open + 1));
        i = close + 1;
    }
    out.append(s.substr(i));
    return out;
}

std::string normalize_base_url(std::string_view s) {
    s = text::trim(s);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    std::string out(s);
    if (out.starts_with("//")) out.insert(0, "https:");
    return out;
}

std::string escape_keeping_placeholders(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t open = s.find("{{", i);
        std::size_t close = open == std::string_view::npos ? open : s.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        text::percent_encode_into(out, s.substr(i, open - i), text::not_unreserved);
        out.append(s.substr(open, close + 2 - open));
        i = close + 2;
    }
    text::percent_encode_into(out, s.substr(std::min(i, s.size())), text::not_unreserved);
    return out;
}

std::optional<std::string> percent_decode(std::string_view s) {
    if (s.find('%') == std::string_view::npos) return std::nullopt;
    std::string out = text::percent_decode(s);
    if (!text::is_valid_utf8(out)) return std::nullopt;
    return out;
}

std::string media_type_essence(std::string_view media_type) {
    return text::ascii_lower(text::trim(media_type.substr(0, media_type.find(';'))));
}

bool is_xml_media_type(std::string_view e) {
    return e == "text/xml" || e == "application/xml" || (e.size() >= 4 && e.ends_with("+xml"));
}

bool is_json_media_type(std::string_view e) {
    return e == "application/json" || e == "text/json" || e.ends_with("+json");
}

bool is_non_text_media_type(std::string_view e) {
    return !(e.starts_with("text/") || e == "application/json" || e.ends_with("+json"));
}

std::string value_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get_ref<const std::string&>();
    if (v.is_array()) {
        std::string out;
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ',';
            first = false;
            out += value_text(item);
        }
        return out;
    }
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::size_t quoted_size(const std::string& s) {
    std::size_t n = 2 + s.size();
    bool ascii = true;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 1;
        else if (c < 0x20) n += 5;  // \u00XX
        else if (c >= 0x80) ascii = false;
    }
    // Text that is not UTF-8 is rare here; the writer's own repair measures it.
    if (!ascii && !text::is_valid_utf8(s)) return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace).size();
    return n;
}

std::size_t decimal_digits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

}  // namespace

std::size_t compact_json_size(const Json& root) {
    std::size_t n = 0;
    std::vector<const Json*> stack{&root};
    while (!stack.empty()) {
        const Json& v = *stack.back();
        stack.pop_back();
        switch (v.type()) {
            case Json::value_t::null: n += 4; break;
            case Json::value_t::boolean: n += v.get<bool>() ? 4 : 5; break;
            case Json::value_t::string: n += quoted_size(v.get_ref<const std::string&>()); break;
            case Json::value_t::number_unsigned: n += decimal_digits(v.get<std::uint64_t>()); break;
            case Json::value_t::number_integer: {
                const auto i = v.get<std::int64_t>();
                n += i < 0 ? 1 + decimal_digits(0 - static_cast<std::uint64_t>(i))
                           : decimal_digits(static_cast<std::uint64_t>(i));
                break;
            }
            case Json::value_t::array:
                n += 2 + (v.empty() ? 0 : v.size() - 1);
                for (const auto& e : v) stack.push_back(&e);
                break;
            case Json::value_t::object:
                n += 2 + (v.empty() ? 0 : v.size() - 1);
                for (const auto& [k, m] : v.items()) {
                    n += quoted_size(k) + 1;
                    stack.push_back(&m);
                }
                break;
            default: n += v.dump(-1, ' ', false, Json::error_handler_t::replace).size(); break;
        }
    }
    return n;
}

std::string sample_body_text(const Json* v) {
    if (!v || v->is_null()) return {};
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        std::string_view t = text::trim(s);
        if (!t.empty() && (t.front() == '{' || t.front() == '[')) {
            if (auto parsed = json::parse_json(t); parsed && (parsed->is_object() || parsed->is_array()))
                return parsed->dump(2, ' ', false, Json::error_handler_t::replace);
        }
    }
    return v->dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool pending = false;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = text::space_at(s, i)) {
            pending = !out.empty();
            i += n;
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += s[i++];
    }
    return out;
}

std::optional<std::string> schema_type(const Json& schema) {
    if (!schema.is_object()) return std::nullopt;
    if (const Json* t = member(schema, "type")) {
        if (t->is_string()) return t->get<std::string>();
        if (t->is_array()) {
            const Json* first = nullptr;
            for (const auto& e : *t) {
                if (!e.is_string()) continue;
                if (!first) first = &e;
                if (e.get_ref<const std::string&>() != "null") return e.get<std::string>();
            }
            if (first) return first->get<std::string>();
        }
    }
    if (member(schema, "properties") || member(schema, "additionalProperties")) return "object";
    if (member(schema, "items")) return "array";
    if (const std::string* f = string_member(schema, "format")) {
        if (*f == "double" || *f == "float") return "number";
        if (*f == "int32" || *f == "int64") return "integer";
    }
    return std::nullopt;
}

const Json* schema_example(const Json& schema) {
    if (!schema.is_object()) return nullptr;
    if (const Json* e = member(schema, "example"); e && !e->is_null()) return e;
    if (const Json* e = member(schema, "examples"); e && e->is_array() && !e->empty()) return &(*e)[0];
    if (const Json* d = member(schema, "default"); d && !d->is_null()) return d;
    if (const Json* c = member(schema, "const")) return c;
    if (const Json* en = member(schema, "enum"); en && en->is_array())
        for (const auto& v : *en)
            if (!v.is_null()) return &v;
    return nullptr;
}

namespace {

using Whole = NumericBound::Whole;
using Number = std::variant<Whole, double>;

// -1, 0 or 1 as `w` lies below, at or above the finite `d`, compared exactly (a double holds
// every whole number up to 2^53 only).
int compare(Whole w, double d) {
    if (d >= 0x1p127) return -1;
    if (d < -0x1p127) return 1;
    const double f = std::floor(d);
    const auto fw = static_cast<Whole>(f);
    if (w != fw) return w < fw ? -1 : 1;
    return f < d ? -1 : 0;
}

int compare(const Number& a, const Number& b) {
    const Whole* aw = std::get_if<Whole>(&a);
    const Whole* bw = std::get_if<Whole>(&b);
    if (aw && bw) return *aw < *bw ? -1 : *aw > *bw ? 1 : 0;
    if (aw) return compare(*aw, std::get<double>(b));
    if (bw) return -compare(*bw, std::get<double>(a));
    const double x = std::get<double>(a), y = std::get<double>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// A JSON number as a bound: an integer exactly, any other finite number as a double.
std::optional<Number> bound_number(const Json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_unsigned()) return Number(Whole(v->get<std::uint64_t>()));
    if (v->is_number_integer()) return Number(Whole(v->get<std::int64_t>()));
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return Number(d);
}

}  // namespace

std::optional<NumericBound> numeric_bound(const Json& schema, std::string_view bound_key,
                                          std::string_view exclusive_key, bool lower) {
    if (!schema.is_object()) return std::nullopt;
    std::optional<NumericBound> first, second;
    const Json* ex = member(schema, exclusive_key);
    if (auto b = bound_number(member(schema, bound_key)))
        first = NumericBound{*b, ex && ex->is_boolean() && ex->get<bool>()};
    if (auto e = bound_number(ex)) second = NumericBound{*e, true};
    if (!first) return second;
    if (!second) return first;
    const int order = compare(second->value, first->value);
    bool tighter = lower ? order >= 0 : order <= 0;
    return tighter ? second : first;
}

namespace {

std::optional<std::uint64_t> count_member(const Json* schema, std::string_view key) {
    if (!schema) return std::nullopt;
    const Json* v = member(*schema, key);
    if (!v || !v->is_number_integer() ||
        (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0))
        return std::nullopt;
    return v->get<std::uint64_t>();
}

std::string string_sample(const Json* schema, std::string_view name) {
    const std::string* format = schema ? string_member(*schema, "format") : nullptr;
    std::string f = format ? text::ascii_lower(*format) : std::string();
    std::string lname = text::ascii_lower(name);
    std::string out;
    if (f == "date-time") out = "2024-01-01T00:00:00Z";
    else if (f == "date") out = "2024-01-01";
    else if (f == "time") out = "12:00:00";
    else if (f == "email" || f == "idn-email") out = "user@example.com";
    else if (f == "uuid") out = "3fa85f64-5717-4562-b3fc-2c963f66afa6";
    else if (f == "uri" || f == "url" || f == "iri") out = "https://example.com";
    else if (f == "hostname") out = "example.com";
    else if (f == "ipv4") out = "192.0.2.1";
    else if (f == "ipv6") out = "2001:db8::1";
    else if (f == "byte") out = "c3RyaW5n";
    else if (f == "binary") out = "";
    else if (f == "password") out = "password";
    else if (lname.find("email") != std::string::npos) out = "user@example.com";
    else if (lname == "url" || lname.ends_with("url") || lname == "uri") out = "https://example.com";
    else if (lname == "id" || lname.ends_with("id")) out = "1";
    else if (!name.empty()) out = std::string(name);
    else out = "string";
    auto min = count_member(schema, "minLength");
    auto max = count_member(schema, "maxLength");
    std::size_t length = g_utf8_strlen(out.data(), static_cast<gssize>(out.size()));
    if (min && length < *min) out.append(std::min<std::uint64_t>(*min, 4096) - length, 'x');
    if (max && length > *max) out.resize(text::utf8_boundary_at_most(out, *max));
    return out;
}

// The least sample above `x`: one more (for an integer, the next whole number), or, where that
// rounds back onto `x` (from 2^53 up), the next number a double holds, itself a whole number there.
double least_above(double x, bool integer) {
    const double v = integer ? std::floor(x) + 1 : x + 1;
    return v > x ? v : std::nextafter(x, std::numeric_limits<double>::infinity());
}

// The greatest sample below `x`, in the same way.
double greatest_below(double x, bool integer) {
    const double v = integer ? std::ceil(x) - 1 : x - 1;
    return v < x ? v : std::nextafter(x, -std::numeric_limits<double>::infinity());
}

// The same for a bound of either kind: a whole bound's neighbour is exact.
Number least_above(const Number& x, bool integer) {
    if (const Whole* w = std::get_if<Whole>(&x)) return *w + 1;
    return least_above(std::get<double>(x), integer);
}

Number greatest_below(const Number& x, bool integer) {
    if (const Whole* w = std::get_if<Whole>(&x)) return *w - 1;
    return greatest_below(std::get<double>(x), integer);
}

// The bound itself as a sample; for an integer, the whole number on its allowed side.
Number at_bound(const Number& x, bool integer, bool lower) {
    const double* d = std::get_if<double>(&x);
    if (!d || !integer) return x;
    return lower ? std::ceil(*d) : std::floor(*d);
}

double as_double(const Number& x) {
    if (const Whole* w = std::get_if<Whole>(&x)) return static_cast<double>(*w);
    return std::get<double>(x);
}

// A whole number as JSON: an integer while 64 bits hold it, else the nearest double on the side
// the bound allows (above it for a minimum), itself a whole number there.
Json whole_json(Whole w, bool up) {
    if (w >= std::numeric_limits<std::int64_t>::min() && w <= std::numeric_limits<std::int64_t>::max())
        return Json(static_cast<std::int64_t>(w));
    if (w > 0 && w <= std::numeric_limits<std::uint64_t>::max()) return Json(static_cast<std::uint64_t>(w));
    double d = static_cast<double>(w);
    if (up ? static_cast<Whole>(d) < w : static_cast<Whole>(d) > w)
        d = std::nextafter(d, up ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity());
    return Json(d);
}

Json integer_json(const Number& v, bool up) {
    if (const Whole* w = std::get_if<Whole>(&v)) return whole_json(*w, up);
    const double d = std::get<double>(v);
    if (d >= -9.2e18 && d <= 9.2e18) return Json(static_cast<std::int64_t>(d));
    // Past a 64-bit integer the bound's own whole number is written (0 would lie outside it).
    if (d > 0 && d < 18446744073709551616.0) return Json(static_cast<std::uint64_t>(d));
    return Json(d);
}

// A number sample is written as a double, but for a whole number a double cannot hold.
Json number_json(const Number& v, bool up) {
    if (const Whole* w = std::get_if<Whole>(&v)) {
        const double d = static_cast<double>(*w);
        return static_cast<Whole>(d) == *w ? Json(d) : whole_json(*w, up);
    }
    return Json(std::get<double>(v));
}

Json number_sample(const Json* schema, bool integer) {
    std::optional<NumericBound> lo, hi;
    if (schema) {
        lo = numeric_bound(*schema, "minimum", "exclusiveMinimum", true);
        hi = numeric_bound(*schema, "maximum", "exclusiveMaximum", false);
    }
    const auto below_max = [&](const Number& x) {
        if (!hi) return true;
        const int order = compare(x, hi->value);
        return hi->exclusive ? order < 0 : order <= 0;
    };
    Number v = 0.0;
    bool up = true;
    if (lo) {
        v = lo->exclusive ? least_above(lo->value, integer) : at_bound(lo->value, integer, true);
        // A number one above an exclusive minimum may pass the maximum: then the middle of the
        // two, or the maximum itself when the middle rounds onto the minimum. (An integer above
        // the minimum is the least one allowed; when it passes the maximum no integer fits.)
        if (!integer && lo->exclusive && !below_max(v) && compare(lo->value, hi->value) < 0) {
            const double low = as_double(lo->value);
            v = low + (as_double(hi->value) - low) / 2;
            if (compare(v, lo->value) <= 0 || !below_max(v)) v = hi->value;
        }
    }
    // Below a maximum under zero, or under an exclusive maximum of zero (where 0 itself is out).
    else if (hi && (compare(hi->value, Number(Whole(0))) < 0 ||
                    (hi->exclusive && compare(hi->value, Number(Whole(0))) == 0))) {
        up = false;
        v = hi->exclusive ? greatest_below(hi->value, integer) : at_bound(hi->value, integer, false);
    }
    return integer ? integer_json(v, up) : number_json(v, up);
}

}  // namespace

std::optional<Json> sample_by_type(std::string_view type, const Json* schema, std::string_view name) {
    if (type == "string") return Json(string_sample(schema, name));
    if (type == "integer") return number_sample(schema, true);
    if (type == "number") return number_sample(schema, false);
    if (type == "boolean") return Json(true);
    return std::nullopt;
}

}  // namespace tavrel::formats::openapi
