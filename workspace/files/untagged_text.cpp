#include "workspace/files/untagged_text.hpp"

#include <charconv>
#include <cmath>

#include "core/record/tagged.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::workspace::files {

std::string any_float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The longest fixed form of a finite double: 309 integer digits, or "0." and 324 fraction
    // digits, with a sign.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

json::ReadResult<std::string> any_text_from_content(const json::BufferedValue& v) {
    using K = json::BufferedValue::Kind;
    switch (v.kind) {
        case K::string: return v.str;
        case K::bytes: return text::lossy_utf8(v.str);
        case K::character: {
            std::string out;
            text::append_utf8(out, static_cast<char32_t>(v.ch));
            return out;
        }
        case K::boolean: return std::string(v.b ? "true" : "false");
        case K::u8:
        case K::u16:
        case K::u32:
        case K::u64: return std::to_string(v.u);
        case K::i8:
        case K::i16:
        case K::i32:
        case K::i64: return std::to_string(v.i);
        case K::f32:
        case K::f64: return any_float_text(v.f);
        case K::unit:
        case K::none: return std::string();
        case K::some:
        case K::newtype:
            if (v.items.empty()) return std::string();
            return any_text_from_content(v.items.front());
        case K::seq:
        case K::map: break;
    }
    return json::read_error(std::string(kNotAnyValue));
}

}  // namespace tavrel::workspace::files
