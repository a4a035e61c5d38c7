#pragma once
// The indented JSON text of a value: two spaces per level, one member or element per line, ": "
// after a key, "{}" and "[]" when empty, no line break after the last bracket. Strings are
// escaped as the compact text escapes them and floats take their shortest round-trip digits in
// Ryu's layout ("98.0", "1e-5", "1e20"; null when not finite), where nlohmann's dump(2) would
// write "1e-05" and "1e+20".
#include <cmath>
#include <string>

#include "core/json/describe.hpp"
#include "core/json/json.hpp"
#include "core/json/write.hpp"

namespace tavrel::core::json {

namespace pretty_detail {

inline void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

inline void append(std::string& out, const Json& v, int depth) {
    switch (v.type()) {
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [key, member] : v.items()) {
                if (!first) out += ',';
                first = false;
                newline(out, depth + 1);
                out += '"';
                append_escaped(out, key);
                out += "\": ";
                append(out, member, depth + 1);
            }
            newline(out, depth);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : v) {
                if (!first) out += ',';
                first = false;
                newline(out, depth + 1);
                append(out, element, depth + 1);
            }
            newline(out, depth);
            out += ']';
            return;
        }
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            out += std::isfinite(d) ? format_float(d) : "null";
            return;
        }
        default: append_compact(out, v); return;
    }
}

}  // namespace pretty_detail

inline std::string write_pretty(const Json& value) {
    std::string out;
    out.reserve(128);
    pretty_detail::append(out, value, 0);
    return out;
}

}  // namespace tavrel::core::json
