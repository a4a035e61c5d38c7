// The lexer of the practice GraphQL reader. The text is decoded into characters first, so every
// position and column counts characters, not bytes.
#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <system_error>

#include "core/text/decimal.hpp"
#include "core/text/utf8.hpp"
#include "testkit/graphql/document.hpp"

namespace tavrel::testkit::graphql {

namespace {

std::u32string decode(std::string_view bytes) {
    const auto text = core::text::lossy_utf8(bytes);
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Unicode White_Space, which a block string's value is trimmed of.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr std::u32string_view punctuators = U"!$&():=@[]{|}";

// A signed decimal integer: one optional sign, digits only, within 64 bits.
std::optional<std::int64_t> read_int(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (magnitude > (UINT64_MAX - 9) / 10) return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// A decimal float: optional sign, then "inf", "infinity" or "nan" in any case, or digits with an
// optional fraction (either side of the point may be empty, not both) and an optional exponent.
std::optional<double> read_float(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignoring_case(s, "nan")) return negative ? -std::nan("") : std::nan("");
    std::size_t i = 0, mantissa_digits = 0;
    while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars wants digits before a point and no trailing point: give it "0.5" and "1.0".
    std::string canonical;
    if (s.front() == '.') canonical = "0";
    canonical.append(s);
    if (auto dot = canonical.find('.');
        dot != std::string::npos &&
        (dot + 1 == canonical.size() || !is_digit(static_cast<unsigned char>(canonical[dot + 1]))))
        canonical.insert(dot + 1, "0");
    double value = 0;
    const auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    if (end != canonical.data() + canonical.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: rounded to infinity, a subnormal or zero as an
        // ordinary decimal reader does (the text is checked decimal, so no hex form).
        value = core::text::strtod_c(canonical.c_str());
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : s_(decode(text)) {}

    std::expected<std::vector<GqlToken>, GqlError> run() {
        std::vector<GqlToken> tokens;
        while (i_ < s_.size()) {
            const char32_t c = s_[i_];
            if (c == '\t' || c == '\r' || c == ' ' || c == ',' || c == 0xFEFF) {
                ++i_;
            } else if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (punctuators.find(c) != std::u32string_view::npos) {
                GqlToken t = token(GqlTokenKind::punctuator);
                t.punctuator = static_cast<char>(c);
                tokens.push_back(std::move(t));
                ++i_;
            } else if (c == '.') {
                if (i_ + 2 < s_.size() && s_[i_ + 1] == '.' && s_[i_ + 2] == '.') {
                    tokens.push_back(token(GqlTokenKind::spread));
                    i_ += 3;
                } else {
                    return std::unexpected(unexpected_character(c));
                }
            } else if (c == '_' || is_ascii_letter(c)) {
                GqlToken t = token(GqlTokenKind::name);
                while (i_ < s_.size() && (s_[i_] == '_' || is_ascii_letter(s_[i_]) || is_digit(s_[i_])))
                    t.text.push_back(static_cast<char>(s_[i_++]));
                tokens.push_back(std::move(t));
            } else if (is_digit(c) || c == '-') {
                auto t = number();
                if (!t) return std::unexpected(std::move(t.error()));
                tokens.push_back(std::move(*t));
            } else if (c == '"') {
                const bool block = i_ + 2 < s_.size() && s_[i_ + 1] == '"' && s_[i_ + 2] == '"';
                auto t = block ? block_string() : string();
                if (!t) return std::unexpected(std::move(t.error()));
                tokens.push_back(std::move(*t));
            } else {
                return std::unexpected(unexpected_character(c));
            }
        }
        tokens.push_back(token(GqlTokenKind::eof));
        return tokens;
    }

private:
    GqlLocation here() const { return {line_, i_ - line_start_ + 1}; }
    GqlToken token(GqlTokenKind kind) const {
        GqlToken t;
        t.kind = kind;
        t.location = here();
        return t;
    }
    GqlError unexpected_character(char32_t c) const {
        std::string text;
        text::append_utf8(text, c);
        return {fmt::format("Syntax Error: Unexpected character \"{}\".", text), here()};
    }

    std::expected<GqlToken, GqlError> number() {
        const auto at = here();
        std::string run;
        while (i_ < s_.size()) {
            const char32_t c = s_[i_];
            if (!(is_ascii_letter(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) break;
            run.push_back(static_cast<char>(c));
            ++i_;
        }
        GqlToken t;
        t.location = at;
        if (auto n = read_int(run)) {
            t.kind = GqlTokenKind::int_value;
            t.int_value = *n;
            return t;
        }
        if (auto f = read_float(run)) {
            t.kind = GqlTokenKind::float_value;
            t.float_value = *f;
            return t;
        }
        return std::unexpected(GqlError{fmt::format("Syntax Error: Invalid number \"{}\".", run), at});
    }

    std::expected<GqlToken, GqlError> string() {
        GqlToken t = token(GqlTokenKind::string);
        const GqlError unterminated{"Syntax Error: Unterminated string.", t.location};
        ++i_;
        while (true) {
            if (i_ >= s_.size() || s_[i_] == '\n') return std::unexpected(unterminated);
            const char32_t c = s_[i_];
            if (c == '"') {
                ++i_;
                return t;
            }
            if (c != '\\' || i_ + 1 >= s_.size()) {
                text::append_utf8(t.text, c);
                ++i_;
                continue;
            }
            const char32_t e = s_[i_ + 1];
            i_ += 2;
            switch (e) {
                case 'b': t.text.push_back('\b'); break;
                case 'f': t.text.push_back('\f'); break;
                case 'n': t.text.push_back('\n'); break;
                case 'r': t.text.push_back('\r'); break;
                case 't': t.text.push_back('\t'); break;
                case 'u': {
                    const std::size_t n = std::min<std::size_t>(4, s_.size() - i_);
                    text::append_utf8(t.text, hex_escape(s_.substr(i_, n)));
                    i_ += n;
                    break;
                }
                default: text::append_utf8(t.text, e);
            }
        }
    }

    // Up to four characters as a hexadecimal number (one leading "+" allowed); U+FFFD when they are
    // not one or name a surrogate.
    static char32_t hex_escape(std::u32string_view digits) {
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) return 0xFFFD;
        char32_t value = 0;
        for (const char32_t d : digits) {
            int v = -1;
            if (d >= '0' && d <= '9') v = static_cast<int>(d - '0');
            else if (d >= 'a' && d <= 'f') v = static_cast<int>(d - 'a' + 10);
            else if (d >= 'A' && d <= 'F') v = static_cast<int>(d - 'A' + 10);
            if (v < 0) return 0xFFFD;
            value = value * 16 + static_cast<char32_t>(v);
        }
        if (value >= 0xD800 && value <= 0xDFFF) return 0xFFFD;
        return value;
    }

    std::expected<GqlToken, GqlError> block_string() {
        GqlToken t = token(GqlTokenKind::string);
        const std::size_t start = i_ + 3;
        std::size_t j = start;
        std::optional<std::size_t> close;
        while (j + 2 < s_.size()) {
            if (s_[j] == '\\' && j + 3 < s_.size() && s_[j + 1] == '"' && s_[j + 2] == '"' && s_[j + 3] == '"') {
                j += 4;
                continue;
            }
            if (s_[j] == '"' && s_[j + 1] == '"' && s_[j + 2] == '"') {
                close = j;
                break;
            }
            ++j;
        }
        if (!close) return std::unexpected(GqlError{"Syntax Error: Unterminated string.", t.location});
        std::u32string raw;
        for (std::size_t k = start; k < *close; ++k) {
            if (s_[k] == '\n') {
                ++line_;
                line_start_ = k + 1;
            }
            if (s_[k] == '\\' && k + 3 < *close && s_[k + 1] == '"' && s_[k + 2] == '"' && s_[k + 3] == '"') {
                raw += U"\"\"\"";
                k += 3;
                continue;
            }
            raw.push_back(s_[k]);
        }
        std::size_t b = 0, e = raw.size();
        while (b < e && is_white_space(raw[b])) ++b;
        while (e > b && is_white_space(raw[e - 1])) --e;
        for (std::size_t k = b; k < e; ++k) text::append_utf8(t.text, raw[k]);
        i_ = *close + 3;
        return t;
    }

    std::u32string s_;
    std::size_t i_ = 0;
    std::uint64_t line_ = 1;
    std::size_t line_start_ = 0;
};

}  // namespace

std::expected<std::vector<GqlToken>, GqlError> gql_tokenize(std::string_view text) { return Lexer(text).run(); }

std::string plain_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

GqlError gql_unexpected(const GqlToken& token) {
    std::string what;
    switch (token.kind) {
        case GqlTokenKind::punctuator: what = fmt::format("\"{}\"", token.punctuator); break;
        case GqlTokenKind::spread: what = "\"...\""; break;
        case GqlTokenKind::name: what = fmt::format("Name \"{}\"", token.text); break;
        case GqlTokenKind::string: what = fmt::format("String \"{}\"", token.text); break;
        case GqlTokenKind::int_value: what = fmt::format("Int \"{}\"", token.int_value); break;
        case GqlTokenKind::float_value: what = fmt::format("Float \"{}\"", plain_float(token.float_value)); break;
        case GqlTokenKind::eof: what = "<EOF>"; break;
    }
    return {fmt::format("Syntax Error: Unexpected {}.", what), token.location};
}

}  // namespace tavrel::testkit::graphql
