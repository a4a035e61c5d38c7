#include "core/json/buffered.hpp"

#include "core/json/describe.hpp"

namespace tavrel::core::json {

BufferedValue buffer_json(Json&& v) {
    BufferedValue out;
    using K = BufferedValue::Kind;
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out.kind = K::unit; break;
        case Json::value_t::boolean:
            out.kind = K::boolean;
            out.b = v.get<bool>();
            break;
        case Json::value_t::number_unsigned:
            out.kind = K::u64;
            out.u = v.get<std::uint64_t>();
            break;
        case Json::value_t::number_integer: {
            const auto n = v.get<std::int64_t>();
            if (n >= 0) {
                out.kind = K::u64;
                out.u = static_cast<std::uint64_t>(n);
            } else {
                out.kind = K::i64;
                out.i = n;
            }
            break;
        }
        case Json::value_t::number_float:
            out.kind = K::f64;
            out.f = v.get<double>();
            break;
        case Json::value_t::string:
            out.kind = K::string;
            out.str = std::move(v.get_ref<std::string&>());
            break;
        case Json::value_t::binary:
            out.kind = K::bytes;
            out.str.assign(v.get_binary().begin(), v.get_binary().end());
            break;
        case Json::value_t::array: {
            out.kind = K::seq;
            auto& arr = v.get_ref<Json::array_t&>();
            out.items.reserve(arr.size());
            for (auto& e : arr) out.items.push_back(buffer_json(std::move(e)));
            break;
        }
        case Json::value_t::object: {
            out.kind = K::map;
            auto& obj = v.get_ref<Json::object_t&>();
            out.items.reserve(obj.size() * 2);
            for (auto& [k, e] : obj) {
                out.items.push_back(BufferedValue::make_string(k));
                out.items.push_back(buffer_json(std::move(e)));
            }
            break;
        }
    }
    return out;
}

std::string describe(const BufferedValue& v, bool unit_as_null) {
    using K = BufferedValue::Kind;
    switch (v.kind) {
        case K::boolean: return v.b ? "boolean `true`" : "boolean `false`";
        case K::u8:
        case K::u16:
        case K::u32:
        case K::u64: return describe_uint(v.u);
        case K::i8:
        case K::i16:
        case K::i32:
        case K::i64: return describe_int(v.i);
        case K::f32:
        case K::f64: return describe_float(v.f);
        case K::character: {
            std::string s = "character `";
            append_utf8(s, v.ch);
            return s + "`";
        }
        case K::string: return debug_string(v.str);
        case K::bytes: return "byte array";
        case K::none:
        case K::some: return "Option value";
        case K::unit: return unit_as_null ? "null" : "unit value";
        case K::newtype: return "newtype struct";
        case K::seq: return "sequence";
        case K::map: return "map";
    }
    return "unit value";
}

}  // namespace tavrel::core::json
