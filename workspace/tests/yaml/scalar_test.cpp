// What a plain scalar reads as: the typing table that readers, error descriptions and the writer's
// quoting share.
#include <gtest/gtest.h>

#include "workspace/yaml/scalar.hpp"

namespace tavrel::workspace::yaml {
namespace {

struct Case {
    std::string_view plain;
    std::string_view described;  // what an error says it found
};

// clang-format off
constexpr Case kCases[] = {
    {"", "unit value"}, {"~", "unit value"}, {"null", "unit value"}, {"Null", "unit value"}, {"NULL", "unit value"},
    {"nULL", "string \"nULL\""},
    {"true", "boolean `true`"}, {"True", "boolean `true`"}, {"TRUE", "boolean `true`"},
    {"false", "boolean `false`"}, {"False", "boolean `false`"}, {"FALSE", "boolean `false`"},
    {"yes", "string \"yes\""}, {"off", "string \"off\""}, {"tRUE", "string \"tRUE\""},
    {"0", "integer `0`"}, {"-0", "integer `0`"}, {"+5", "integer `5`"}, {"-5", "integer `-5`"},
    {"0x1f", "integer `31`"}, {"0x1F", "integer `31`"}, {"-0x10", "integer `-16`"}, {"0o17", "integer `15`"},
    {"0b101", "integer `5`"}, {"+0b1", "integer `1`"}, {"0X1F", "string \"0X1F\""}, {"0x", "string \"0x\""},
    {"0x-1", "string \"0x-1\""}, {"++5", "string \"++5\""}, {"1_000", "string \"1_000\""},
    {"18446744073709551615", "integer `18446744073709551615`"},
    {"18446744073709551616", "integer `18446744073709551616`"},
    {"-9223372036854775808", "integer `-9223372036854775808`"},
    {"-9223372036854775809", "integer `-9223372036854775809`"},
    {"007", "string \"007\""}, {"-007", "string \"-007\""}, {"00", "string \"00\""}, {"09", "string \"09\""},
    {"1.5", "floating point `1.5`"}, {"1.50", "floating point `1.5`"}, {"2.0", "floating point `2.0`"},
    {".5", "floating point `0.5`"}, {"1.", "floating point `1.0`"}, {"-1e3", "floating point `-1000.0`"},
    {"1E-7", "floating point `1e-7`"}, {"01.5", "floating point `1.5`"}, {"1e400", "string \"1e400\""},
    {"1e-400", "floating point `0.0`"}, {".inf", "floating point `inf`"}, {"+.Inf", "floating point `inf`"},
    {"-.INF", "floating point `-inf`"}, {".nan", "floating point `NaN`"}, {".NaN", "floating point `NaN`"},
    {"-.nan", "string \"-.nan\""}, {"inf", "string \"inf\""}, {"nan", "string \"nan\""}, {".", "string \".\""},
    {"e5", "string \"e5\""}, {"1e", "string \"1e\""},
    {"abc", "string \"abc\""}, {"a\"b\\c", "string \"a\\\"b\\\\c\""},
};
// clang-format on

TEST(YamlScalar, PlainScalarsAreTypedAndDescribed) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(describe_plain(c.plain), c.described);
        // The writer quotes exactly the texts that would not read back as texts.
        EXPECT_EQ(plain_reads_as_text(c.plain), c.described.starts_with("string") && !digits_but_not_number(c.plain));
    }
}

TEST(YamlScalar, ReadersTakeOnlyTheirOwnKind) {
    EXPECT_EQ(parse_unsigned("+0x10"), 16u);
    EXPECT_EQ(parse_unsigned("-1"), std::nullopt);
    EXPECT_EQ(parse_unsigned("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_signed("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_signed("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_signed("-0b11"), -3);
    EXPECT_EQ(parse_float("5"), 5.0);
    EXPECT_EQ(parse_float("0x10"), std::nullopt);
    EXPECT_EQ(parse_float("+-1"), std::nullopt);
    EXPECT_EQ(parse_bool("yes"), std::nullopt);
    EXPECT_TRUE(digits_but_not_number("0123"));
    EXPECT_FALSE(digits_but_not_number("0"));
    EXPECT_FALSE(digits_but_not_number("0.5"));
}

// Decimal digits stay an integer at any width: described by their value, and the writer quotes a
// text that would read as one. A prefixed integer is one up to 128 bits; a longer one stays text,
// as this program has always written such texts (a hash, an address) without quotes.
TEST(YamlScalar, DecimalIntegersOfAnyWidthAreIntegers) {
    const std::string ones32(32, 'f');
    const std::pair<std::string, std::string> integers[] = {
        {"340282366920938463463374607431768211455", "integer `340282366920938463463374607431768211455`"},
        {"340282366920938463463374607431768211456", "integer `340282366920938463463374607431768211456`"},
        {"-170141183460469231731687303715884105729", "integer `-170141183460469231731687303715884105729`"},
        {"+1234567890123456789012345678901234567890", "integer `1234567890123456789012345678901234567890`"},
        {"0x" + ones32, "integer `340282366920938463463374607431768211455`"},
        {"-0x8" + std::string(31, '0'), "integer `-170141183460469231731687303715884105728`"},
        {"0o" + std::string(30, '7'), "integer `1237940039285380274899124223`"},
    };
    for (const auto& [plain, described] : integers) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(describe_plain(plain), described);
        EXPECT_FALSE(plain_reads_as_text(plain));
    }
    EXPECT_TRUE(wide_integer("340282366920938463463374607431768211456"));
    EXPECT_TRUE(wide_integer("1" + std::string(400, '0')));
    EXPECT_FALSE(wide_integer("18446744073709551615"));
    // Text: a prefixed value past 128 bits, a leading zero, a stray sign or digit.
    for (const std::string plain :
         {"0x1" + std::string(32, '0'), "-0x8" + std::string(30, '0') + "1",
          std::string("0x52908400098527886E0F7030069857D2E4169EE7"), "0" + ones32, "+-1" + ones32}) {
        EXPECT_EQ(describe_plain(plain), "string \"" + plain + "\"");
        EXPECT_EQ(plain_reads_as_text(plain), !digits_but_not_number(plain)) << plain;
    }
}

}  // namespace
}  // namespace tavrel::workspace::yaml
