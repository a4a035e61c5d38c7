#include "workspace/yaml/scalar.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/describe.hpp"

namespace tavrel::workspace::yaml {

namespace {

using u128 = unsigned __int128;

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// All of `s` as digits of `radix`, at most `max`.
std::optional<u128> digits_value(std::string_view s, unsigned radix, u128 max) {
    if (s.empty()) return std::nullopt;
    u128 v = 0;
    for (char c : s) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(radix)) return std::nullopt;
        if (v > (max - static_cast<unsigned>(d)) / radix) return std::nullopt;
        v = v * radix + static_cast<unsigned>(d);
    }
    return v;
}

bool starts_with_sign(std::string_view s) { return !s.empty() && (s.front() == '+' || s.front() == '-'); }

struct Radix {
    std::string_view prefix;
    unsigned radix;
};
constexpr Radix kRadixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};

// An optional "+", then a prefixed or decimal number no greater than `max`.
std::optional<u128> unsigned_value(std::string_view s, u128 max) {
    std::string_view u = s;
    if (!u.empty() && u.front() == '+') u.remove_prefix(1);
    for (const auto& r : kRadixes) {
        if (!u.starts_with(r.prefix)) continue;
        const auto rest = u.substr(r.prefix.size());
        if (starts_with_sign(rest)) return std::nullopt;
        if (auto v = digits_value(rest, r.radix, max)) return v;
    }
    if (starts_with_sign(u) || digits_but_not_number(s)) return std::nullopt;
    return digits_value(u, 10, max);
}

// A "-", then a prefixed or decimal number whose magnitude is no greater than `max`.
std::optional<u128> negative_magnitude(std::string_view s, u128 max) {
    if (s.empty() || s.front() != '-') return std::nullopt;
    const auto u = s.substr(1);
    for (const auto& r : kRadixes) {
        if (!u.starts_with(r.prefix)) continue;
        if (auto v = digits_value(u.substr(r.prefix.size()), r.radix, max)) return v;
    }
    if (digits_but_not_number(s)) return std::nullopt;
    return digits_value(u, 10, max);
}

constexpr u128 kU128Max = ~u128{0};
constexpr u128 kI128MinMagnitude = u128{1} << 127;

// An integer's form: an optional sign, then decimal digits without a leading zero, at any width,
// or a "0x", "0o" or "0b" prefix and digits of that base whose value fits 128 bits. A longer
// prefixed one is text: this program has always written such texts (hashes, addresses) without
// quotes, and its files must read back as they were written.
struct IntegerForm {
    bool negative = false;
    std::string_view digits;       // decimal
    std::optional<u128> prefixed;  // the value of a prefixed one
};

bool all_digits(std::string_view s, unsigned radix) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [radix](char c) { return digit_value(c) < static_cast<int>(radix); });
}

std::optional<IntegerForm> integer_form(std::string_view s) {
    std::string_view u = s;
    bool negative = false;
    if (starts_with_sign(u)) {
        negative = u.front() == '-';
        u.remove_prefix(1);
    }
    for (const auto& r : kRadixes) {
        if (!u.starts_with(r.prefix)) continue;
        if (auto v = digits_value(u.substr(r.prefix.size()), r.radix, negative ? kI128MinMagnitude : kU128Max))
            return IntegerForm{negative, {}, *v};
    }
    if (digits_but_not_number(s) || !all_digits(u, 10)) return std::nullopt;
    return IntegerForm{negative, u, std::nullopt};
}

std::string u128_text(u128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// "integer `<value in decimal>`".
std::string describe_integer(const IntegerForm& f) {
    const std::string magnitude = f.prefixed ? u128_text(*f.prefixed) : std::string(f.digits);
    if (magnitude == "0") return "integer `0`";
    return "integer `" + std::string(f.negative ? "-" : "") + magnitude + "`";
}

constexpr u128 kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr u128 kI64MinMagnitude = u128{1} << 63;

// A decimal number as the float reader takes it: sign, digits with an optional fraction (at
// least one digit in all), optional exponent.
bool decimal_form(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// For a decimal form out of double's range: whether it is too large (not too small).
bool too_large(std::string_view s) {
    std::size_t i = (s.front() == '-' || s.front() == '+') ? 1 : 0;
    long long magnitude = 0;
    bool seen_nonzero = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (s[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++magnitude;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (!seen_nonzero && i < s.size() && s[i] == '0') --magnitude, ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool neg = false;
        if (s[i] == '-' || s[i] == '+') neg = s[i++] == '-';
        long long e = 0;
        while (i < s.size() && e < 1'000'000'000) e = e * 10 + (s[i++] - '0');
        magnitude += neg ? -e : e;
    }
    return magnitude > 0;
}

enum class Kind : std::uint8_t { null, boolean, integer, floating, text };

Kind kind_of(std::string_view s) {
    if (s.empty() || is_null_word(s)) return Kind::null;
    if (parse_bool(s)) return Kind::boolean;
    if (integer_form(s)) return Kind::integer;
    if (!digits_but_not_number(s) && parse_float(s)) return Kind::floating;
    return Kind::text;
}

}  // namespace

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::optional<bool> parse_bool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

bool digits_but_not_number(std::string_view s) {
    if (starts_with_sign(s)) s.remove_prefix(1);
    if (s.size() < 2 || s.front() != '0') return false;
    for (char c : s.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    auto v = unsigned_value(s, kU64Max);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
    if (auto v = unsigned_value(s, std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(*v);
    auto m = negative_magnitude(s, kI64MinMagnitude);
    if (!m) return std::nullopt;
    if (*m == kI64MinMagnitude) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*m);
}

std::optional<double> parse_float(std::string_view s) {
    std::string_view u = s;
    if (!u.empty() && u.front() == '+') {
        u.remove_prefix(1);
        if (starts_with_sign(u)) return std::nullopt;
    }
    if (u == ".inf" || u == ".Inf" || u == ".INF") return std::numeric_limits<double>::infinity();
    if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    if (!decimal_form(u)) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(u.data(), u.data() + u.size(), v);
    if (ec == std::errc::result_out_of_range) {
        if (too_large(u)) return std::nullopt;
        return u.front() == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc{} || end != u.data() + u.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool wide_integer(std::string_view s) { return kind_of(s) == Kind::integer && !parse_unsigned(s) && !parse_signed(s); }

std::string describe_plain(std::string_view s) {
    if (s.empty() || is_null_word(s)) return "unit value";
    if (auto b = parse_bool(s)) return *b ? "boolean `true`" : "boolean `false`";
    if (auto f = integer_form(s)) return describe_integer(*f);
    if (!digits_but_not_number(s))
        if (auto f = parse_float(s)) return json::describe_float(*f);
    return json::debug_string(s);
}

bool plain_reads_as_text(std::string_view s) { return kind_of(s) == Kind::text && !digits_but_not_number(s); }

}  // namespace tavrel::workspace::yaml
