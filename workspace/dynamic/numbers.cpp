// Numbers and random text: integers, floats, digit and character strings, passwords, Base64,
// mixed-script Unicode, a pick among the call's own values and slugs.
#include <cmath>
#include <limits>
#include <vector>

#include "core/text/base64.hpp"
#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

constexpr std::string_view digits = "0123456789";
constexpr std::string_view lower_alphanumeric = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view symbols = "!@#$%^&*-_=+?";
constexpr std::string_view strong = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*-_=+?";

// Pools of $randomUnicodeString, one per script family.
constexpr std::string_view pool_texts[] = {
    "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿßœšžłćńśźőűĀĒĪŌŪ",
    "αβγδεζηθλμπσφωΩЖДЛПФЦЧШЩЫЯжщю",
    "漢字日本語中文東京北京你好世界こんにちはカタカナ한국어서울",
    "مرحباالعربيةشكراשלוםעבריתתודה",
    "नमस्तेहिन्दीகணினிสวัสดีไทย",
    "😀🚀🎉🔥🌍💡✅🍕🐱🦄",
};
constexpr std::size_t pool_count = std::size(pool_texts);

std::size_t utf8_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

// Each pool split into its code points (as UTF-8 slices), once.
const std::vector<std::vector<std::string_view>>& pools() {
    static const auto split = [] {
        std::vector<std::vector<std::string_view>> out;
        for (const auto text : pool_texts) {
            auto& pool = out.emplace_back();
            for (std::size_t i = 0; i < text.size();) {
                const auto n = utf8_length(static_cast<unsigned char>(text[i]));
                pool.push_back(text.substr(i, n));
                i += n;
            }
        }
        return out;
    }();
    return split;
}

Value chars_of(const Call& c, std::int64_t fallback, std::string_view alphabet) {
    const auto length = int_arg(c, 0, fallback, 1, 100'000);
    if (!length) return std::nullopt;
    return random_chars(c.rng, alphabet, static_cast<std::size_t>(*length));
}

}  // namespace

Value random_int(const Call& c) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    const auto min = int_arg(c, 0, 0, lo, hi);
    const auto max = int_arg(c, 1, 1000, lo, hi);
    if (!min || !max || *max < *min) return std::nullopt;
    return std::to_string(c.rng.in_range_signed(*min, *max));
}

Value random_float(const Call& c) {
    if (c.args.empty()) return fixed_decimals(c.rng.unit() * 1000, 2);
    const auto min = float_arg(c, 0, 0);
    const auto max = float_arg(c, 1, 1000);
    const auto decimals = int_arg(c, 2, 2, 0, 10);
    if (!min || !max || !decimals || *min > *max) return std::nullopt;
    const double width = *max - *min;
    if (!std::isfinite(width)) return std::nullopt;
    const double v = *min == *max ? *min : *min + width * c.rng.unit();
    return fixed_decimals(v, static_cast<int>(*decimals));
}

Value random_digits(const Call& c) { return chars_of(c, 6, digits); }

Value random_int64(const Call& c) { return std::to_string(static_cast<std::int64_t>(c.rng.next_u64())); }

Value random_boolean(const Call& c) { return std::string(c.rng.top_bits(1) == 0 ? "true" : "false"); }

Value random_alphanumeric(const Call& c) { return chars_of(c, 1, lower_alphanumeric); }
Value random_string(const Call& c) { return chars_of(c, 16, alphanumeric); }
Value random_password(const Call& c) { return chars_of(c, 15, alphanumeric); }

Value random_strong_password(const Call& c) {
    const auto length = int_arg(c, 0, 16, 4, 100'000);
    if (!length) return std::nullopt;
    std::string out;
    out.reserve(static_cast<std::size_t>(*length));
    out += static_cast<char>('a' + c.rng.below(26));
    out += static_cast<char>('A' + c.rng.below(26));
    out += static_cast<char>('0' + c.rng.below(10));
    out += symbols[c.rng.below(symbols.size())];
    out += random_chars(c.rng, strong, static_cast<std::size_t>(*length - 4));
    c.rng.shuffle(std::span<char>(out));
    return out;
}

Value random_base64(const Call& c) {
    const auto bytes = int_arg(c, 0, 16, 1, 100'000);
    if (!bytes) return std::nullopt;
    std::string raw(static_cast<std::size_t>(*bytes), '\0');
    c.rng.fill(std::span(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()));
    return text::base64_encode(raw);
}

Value random_unicode_string(const Call& c) {
    const auto length = int_arg(c, 0, 16, 1, 100'000);
    if (!length) return std::nullopt;
    const auto& all = pools();
    std::vector<std::string_view> chosen(static_cast<std::size_t>(*length));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const auto& pool = all[i < pool_count ? i : c.rng.below(pool_count)];
        chosen[i] = pool[c.rng.below(static_cast<std::uint32_t>(pool.size()))];
    }
    c.rng.shuffle(std::span(chosen));
    std::string out;
    out.reserve(chosen.size() * 3);
    for (const auto cp : chosen) out += cp;
    return out;
}

Value random_from(const Call& c) {
    if (c.args.empty()) return std::nullopt;
    return c.args[c.rng.below(static_cast<std::uint32_t>(c.args.size()))];
}

Value random_slug(const Call& c) {
    const auto words = int_arg(c, 0, 3, 1, 10'000);
    if (!words) return std::nullopt;
    const auto list = lists::single_words();
    std::string out;
    for (std::int64_t i = 0; i < *words; ++i) {
        if (i > 0) out += '-';
        out += ascii_lower(pick_one(c.rng, list));
    }
    return out;
}

}  // namespace tavrel::workspace::dynamic::gen
