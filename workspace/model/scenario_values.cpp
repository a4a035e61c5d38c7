#include "workspace/model/scenario_values.hpp"

#include <charconv>
#include <cmath>

#include "core/json/describe.hpp"
#include "core/text/utf8.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

namespace {

using json::BufferedValue;
using json::ReadResult;
using K = BufferedValue::Kind;

// The shortest digits that read back as the same value, written out in positional notation (no
// exponent, no fraction for a whole value: 3.0 is "3").
template <class F>
std::string plain_text(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return json::shortest_plain_decimal(v);
}

// The text of a JSON scalar; false for an array or an object.
bool json_text(Json& v, std::string& out) {
    switch (v.type()) {
        case Json::value_t::string: out = std::move(v.get_ref<std::string&>()); return true;
        case Json::value_t::boolean: out = v.get<bool>() ? "true" : "false"; return true;
        case Json::value_t::number_unsigned: out = std::to_string(v.get<std::uint64_t>()); return true;
        case Json::value_t::number_integer: out = std::to_string(v.get<std::int64_t>()); return true;
        case Json::value_t::number_float: out = plain_text(v.get<double>()); return true;
        case Json::value_t::null:
        case Json::value_t::discarded: out.clear(); return true;
        default: return false;
    }
}

// The text of a buffered scalar; false for a sequence, a map, or bytes that are not UTF-8.
bool buffered_text(BufferedValue& start, std::string& out) {
    BufferedValue* v = &start;
    // An optional or newtype wrapper holds its value one level down; unwrap without recursing.
    while ((v->kind == K::some || v->kind == K::newtype) && !v->items.empty()) v = &v->items[0];
    switch (v->kind) {
        case K::string: out = std::move(v->str); return true;
        case K::bytes:
            if (!text::is_valid_utf8(v->str)) return false;
            out = std::move(v->str);
            return true;
        case K::character:
            out.clear();
            text::append_utf8(out, v->ch);
            return true;
        case K::boolean: out = v->b ? "true" : "false"; return true;
        case K::u8:
        case K::u16:
        case K::u32:
        case K::u64: out = std::to_string(v->u); return true;
        case K::i8:
        case K::i16:
        case K::i32:
        case K::i64: out = std::to_string(v->i); return true;
        case K::f32: out = plain_text(static_cast<float>(v->f)); return true;
        case K::f64: out = plain_text(v->f); return true;
        case K::unit:
        case K::none:
        case K::some:
        case K::newtype: out.clear(); return true;
        case K::seq:
        case K::map: return false;
    }
    return false;
}

}  // namespace

std::string plain_float_text(double v) { return plain_text(v); }

ReadResult<void> Any::read(rec::JsonSrc& s, std::string& out) {
    Json v;
    if (auto r = s.any(v); !r) return r;
    if (!json_text(v, out)) return s.fail(std::string(kAnyMismatch));
    return {};
}

ReadResult<void> Any::read(rec::TextSrc& s, std::string& out) {
    Json v;
    if (auto r = s.any(v); !r) return r;
    if (!json_text(v, out)) return s.fail(std::string(kAnyMismatch));
    return {};
}

ReadResult<void> Any::read(rec::BufferedSrc& s, std::string& out) {
    if (!buffered_text(s.value(), out)) return s.fail(std::string(kAnyMismatch));
    return {};
}

ReadResult<std::string> Any::from_value(Json v) { return rec::from_value<std::string, Any>(std::move(v)); }

ReadResult<std::string> Any::from_content(json::BufferedValue v) {
    return rec::from_buffered<std::string, Any>(std::move(v));
}

ReadResult<std::vector<Rule>> Rule::list_from_content(json::BufferedValue v, bool unit_as_null) {
    return rec::from_buffered<std::vector<Rule>>(std::move(v), unit_as_null);
}

ReadResult<Condition> Condition::from_content(json::BufferedValue v, bool unit_as_null) {
    return rec::from_buffered<Condition>(std::move(v), unit_as_null);
}

ReadResult<std::vector<StepValue>> StepValue::list_from_content(json::BufferedValue v, bool unit_as_null) {
    return rec::from_buffered<std::vector<StepValue>>(std::move(v), unit_as_null);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Rule)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Condition)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepValue)
