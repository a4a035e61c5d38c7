#include "workspace/dynamic/generator.hpp"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>

namespace tavrel::workspace::dynamic {

std::string random_chars(Rng& rng, std::string_view alphabet, std::size_t n) {
    std::string out(n, '\0');
    const auto size = static_cast<std::uint32_t>(alphabet.size());
    for (auto& c : out) c = alphabet[rng.below(size)];
    return out;
}

void append_pattern(Rng& rng, std::string_view pattern, std::string& out) {
    for (const char c : pattern) {
        switch (c) {
            case '#': out += static_cast<char>('0' + rng.below(10)); break;
            case 'M': out += static_cast<char>('1' + rng.below(9)); break;
            case 'N': out += static_cast<char>('2' + rng.below(8)); break;
            default: out += c;
        }
    }
}

std::string fill_pattern(Rng& rng, std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    append_pattern(rng, pattern, out);
    return out;
}

std::string_view arg(const Call& call, std::size_t index) {
    return index < call.args.size() ? std::string_view(call.args[index]) : std::string_view();
}

namespace {

// One optional sign, then the text must go on with a digit (or, for a float, a point): "+-1",
// "--1", "-+1" and "+" are refused. from_chars takes the "-" itself, so only a "+" is dropped.
std::string_view after_one_sign(std::string_view& text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        return text;
    }
    return text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
}

// Whether a decimal number that no double holds lies below 1 in magnitude (it then reads as
// zero, while one above reads as infinity): the power of ten of its first significant digit,
// from the digits before the point and the exponent, is negative. `body` has no sign.
bool underflows(std::string_view body) {
    std::int64_t power = 0;  // of the first significant digit, before the exponent
    bool significant = false, after_point = false;
    std::size_t i = 0;
    for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
        if (body[i] == '.') {
            after_point = true;
        } else if (!significant) {
            if (after_point) --power;  // every place after the point down to the first significant one
            significant = body[i] != '0';
        } else if (!after_point) {
            ++power;  // every further digit before the point
        }
    }
    if (!significant) return true;  // all zeros: never out of range in practice
    std::int64_t exponent = 0;
    bool negative = false;
    if (++i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    for (; i < body.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (body[i] - '0');
    return power + (negative ? -exponent : exponent) < 0;
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view text) {
    const auto digits = after_one_sign(text);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_float(std::string_view text) {
    const auto body = after_one_sign(text);
    // Digits or a point must lead: this refuses "inf", "nan" and a second sign.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    // A number too small for a double is zero, as it is for any other decimal reader; one too
    // large would be infinite and is refused.
    if (ec == std::errc::result_out_of_range && underflows(body)) return text.front() == '-' ? -0.0 : 0.0;
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<std::int64_t> int_arg(const Call& call, std::size_t index, std::int64_t fallback, std::int64_t lo,
                                    std::int64_t hi) {
    const auto text = arg(call, index);
    if (text.empty()) return fallback;
    const auto v = parse_int(text);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
}

std::optional<double> float_arg(const Call& call, std::size_t index, double fallback) {
    const auto text = arg(call, index);
    if (text.empty()) return fallback;
    return parse_float(text);
}

std::optional<std::int64_t> parse_offset_text(std::string_view text) {
    if (text == "0" || iequals(text, "now")) return 0;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t sum = 0;
    while (!text.empty()) {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        if (n == 0 || n > 12 || n == text.size()) return std::nullopt;
        std::int64_t unit = 0;
        switch (text[n]) {
            case 's': unit = 1; break;
            case 'm': unit = 60; break;
            case 'h': unit = 3'600; break;
            case 'd': unit = 86'400; break;
            case 'w': unit = 604'800; break;
            default: return std::nullopt;
        }
        std::int64_t digits = 0;
        std::from_chars(text.data(), text.data() + n, digits);  // at most 12 digits: cannot overflow
        std::int64_t part = 0;
        if (__builtin_mul_overflow(digits, unit, &part) || __builtin_add_overflow(sum, part, &sum)) return std::nullopt;
        text.remove_prefix(n + 1);
    }
    return negative ? -sum : sum;
}

std::optional<std::int64_t> parse_offset(const Call& call, std::size_t index, std::int64_t fallback) {
    const auto text = arg(call, index);
    if (text.empty()) return fallback;
    return parse_offset_text(text);
}

std::string fixed_decimals(double v, int decimals) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string out(buf, r.ptr);
    // A value that rounds to zero from below is written without its sign.
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

}  // namespace tavrel::workspace::dynamic
