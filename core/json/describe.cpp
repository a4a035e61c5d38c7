#include "core/json/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/json/error.hpp"

namespace tavrel::core::json {

std::string ReadError::text() const {
    if (!has_pos) return message;
    return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

std::string format_float(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    // Shortest round-trip digits and exponent from the scientific form "d.ddde[+-]x".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (s.front() == '-') {
        out.push_back('-');
        s.remove_prefix(1);
    }
    const auto epos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    auto es = s.substr(epos + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    const int length = static_cast<int>(digits.size());
    const int kk = exp + 1;  // 10^(kk-1) <= v < 10^kk
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1);
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {
// Decodes one UTF-8 sequence; returns the code point and its length, or 0xFFFFFFFF for a bad byte.
std::pair<std::uint32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFFFFFF, 1};
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFFFFFF, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len};
}

bool printable(std::uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;
    if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB))
        return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    return true;
}
}  // namespace

void append_debug_escaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = decode_utf8(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp == 0xFFFFFFFF) {
                    out += "\\u{fffd}";
                } else if (!printable(cp)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
                    out += buf;
                } else {
                    out.append(s.substr(i, len));
                }
        }
        i += len;
    }
}

std::string debug_string(std::string_view s) {
    std::string out = "string \"";
    append_debug_escaped(out, s);
    out += '"';
    return out;
}

std::string describe_uint(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_int(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_float(v) + "`"; }

namespace {

// The positional form of to_chars' shortest scientific text "[-]d.ddde[+-]xx".
std::string plain_from_scientific(std::string_view sci) {
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    auto exp_text = sci.substr(e + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (digits == "0") return out + "0";
    const int whole = exp + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (whole <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-whole), '0');
        out += digits;
    } else if (whole >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(whole - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(whole));
        out += '.';
        out.append(digits, static_cast<std::size_t>(whole));
    }
    return out;
}

template <class F>
std::string shortest_plain(F v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc{}) return {};
    return plain_from_scientific(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

}  // namespace

std::string shortest_plain_decimal(double v) { return shortest_plain(v); }
std::string shortest_plain_decimal(float v) { return shortest_plain(v); }

std::string format_float_plain(double v) {
    if (!std::isfinite(v)) return format_float(v);
    std::string out = shortest_plain_decimal(v);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string describe(const Json& v, bool plain_floats) {
    if (plain_floats && v.is_number_float()) return "floating point `" + format_float_plain(v.get<double>()) + "`";
    return describe(v);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return describe_uint(v.get<std::uint64_t>());
        case Json::value_t::number_integer: return describe_int(v.get<std::int64_t>());
        case Json::value_t::number_float: return describe_float(v.get<double>());
        case Json::value_t::string: return debug_string(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "null";
    }
    return "null";
}

}  // namespace tavrel::core::json
