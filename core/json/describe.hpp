#pragma once
// The texts that reading errors use to name what they found: "integer `5`", "floating point `3.0`",
// "string \"a\\tb\"", "sequence", "map".
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::json {

// Shortest text that reads back as the same float, always with a decimal point or an exponent
// ("3.0", "1e20", "1.5e-7", "0.001").
std::string format_float(double v);

// The text between the quotes of a debug-quoted string: \" \\ \t \r \n \0 escaped, other
// non-printing characters as \u{hex}.
void append_debug_escaped(std::string& out, std::string_view s);
std::string debug_string(std::string_view s);  // "string \"...\""

std::string describe(const Json& v);
// The rpc parameter readers describe floats in plain decimal notation, never with an exponent
// ("100.0" for 1e2, "0.0000001" for 1e-7).
std::string describe(const Json& v, bool plain_floats);
std::string format_float_plain(double v);
// A finite `v` in plain decimal notation (never an exponent) with the fewest digits that read
// back as the same value, and no fraction for a whole value: "3", "0.0000001" for 1e-7,
// "100000000000000000000000" for 1e23 (not the exact 99999999999999991611392). A float is given
// the fewest digits of a float.
std::string shortest_plain_decimal(double v);
std::string shortest_plain_decimal(float v);
// Appends one code point as UTF-8 (the text layer's, named here for the JSON readers).
using core::text::append_utf8;
std::string describe_uint(std::uint64_t v);
std::string describe_int(std::int64_t v);
std::string describe_float(double v);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Names>
std::string expected_one_of(const Names& names) {
    std::string out;
    const auto n = std::size(names);
    if (n == 0) return "no variants";
    if (n == 1) {
        for (std::string_view s : names) out.append("`").append(s).append("`");
        return out;
    }
    if (n == 2) {
        bool first = true;
        for (std::string_view s : names) {
            if (!first) out.append(" or ");
            out.append("`").append(s).append("`");
            first = false;
        }
        return out;
    }
    out = "one of ";
    bool first = true;
    for (std::string_view s : names) {
        if (!first) out.append(", ");
        out.append("`").append(s).append("`");
        first = false;
    }
    return out;
}

}  // namespace tavrel::core::json

namespace tavrel {
namespace json = core::json;
}
