#pragma once
// A value read ahead before the reader knows how to interpret it: tagged records find their tag
// anywhere among the keys, and the catalog's YAML entries arrive this way. Unlike a JSON object,
// a buffered map keeps repeated keys and keys of any kind.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace tavrel::core::json {

struct BufferedValue {
    enum class Kind : std::uint8_t {
        boolean,
        u8,
        u16,
        u32,
        u64,
        i8,
        i16,
        i32,
        i64,
        f32,
        f64,
        character,
        string,
        bytes,
        none,
        some,
        unit,
        newtype,
        seq,
        map
    };
    Kind kind = Kind::unit;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    char32_t ch = 0;
    std::string str;                   // string and bytes
    std::vector<BufferedValue> items;  // some and newtype: one; seq: elements; map: key, value, ...

    bool is_integer() const { return kind >= Kind::u8 && kind <= Kind::i64; }
    bool is_unsigned() const { return kind >= Kind::u8 && kind <= Kind::u64; }
    std::size_t map_size() const { return items.size() / 2; }

    static BufferedValue make_string(std::string s) {
        BufferedValue v;
        v.kind = Kind::string;
        v.str = std::move(s);
        return v;
    }
};

// null as unit, numbers as u64/i64/f64, arrays as sequences, objects as maps with string keys.
// Never fails; strings and containers are moved out of `v`.
BufferedValue buffer_json(Json&& v);

// "unit value", "Option value", "newtype struct", "character `c`", "byte array", and the texts
// of `describe` for the rest. Values buffered from JSON describe their unit as "null".
std::string describe(const BufferedValue& v, bool unit_as_null = false);

}  // namespace tavrel::core::json

namespace tavrel {
namespace json = core::json;
}
