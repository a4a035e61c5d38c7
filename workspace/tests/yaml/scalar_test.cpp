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

// An integer stays an integer at any width, in each of its forms: it is described by its value in
// decimal, and the writer quotes a text that would read as one.
TEST(YamlScalar, IntegersOfAnyWidthAreIntegers) {
    const std::string zeros32(32, '0');
    const std::string zeros200(200, '0');
    const std::pair<std::string, std::string> cases[] = {
        {"340282366920938463463374607431768211455", "integer `340282366920938463463374607431768211455`"},
        {"340282366920938463463374607431768211456", "integer `340282366920938463463374607431768211456`"},
        {"-170141183460469231731687303715884105729", "integer `-170141183460469231731687303715884105729`"},
        {"+1234567890123456789012345678901234567890", "integer `1234567890123456789012345678901234567890`"},
        {"0x1" + zeros32, "integer `340282366920938463463374607431768211456`"},
        {"-0b1" + zeros200, "integer `-1606938044258990275541962092341162602522202993782792835301376`"},
        {"0o" + std::string(30, '7'), "integer `1237940039285380274899124223`"},
        {"0x000" + zeros32, "integer `0`"},
        {"-0o0", "integer `0`"},
    };
    for (const auto& [plain, described] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(describe_plain(plain), described);
        EXPECT_FALSE(plain_reads_as_text(plain));
        EXPECT_TRUE(wide_integer(plain) || parse_signed(plain) || parse_unsigned(plain));
    }
    EXPECT_TRUE(wide_integer("340282366920938463463374607431768211456"));
    EXPECT_FALSE(wide_integer("18446744073709551615"));
    // Still text: a leading zero, a stray sign or digit.
    for (const std::string plain : {"0" + zeros32 + "1", "0x1" + zeros32 + "g", "+-1" + zeros32})
        EXPECT_TRUE(describe_plain(plain).starts_with("string \"")) << plain;
}

// A prefixed integer is written in decimal up to 65,536 bits; a longer one by its own text.
TEST(YamlScalar, PrefixedIntegersAreWrittenInDecimalUpToTheirBound) {
    const std::string last = "0b1" + std::string(65'535, '0');  // 2^65535: 65,536 bits
    const auto d = describe_plain(last);
    ASSERT_TRUE(d.starts_with("integer `100176496520")) << d.substr(0, 40);
    EXPECT_TRUE(d.ends_with("952859578368`"));
    EXPECT_EQ(d.size(), std::string("integer ``").size() + 19'729);
    const auto all_f = describe_plain("0x" + std::string(16'384, 'f'));  // 2^65536 - 1
    EXPECT_TRUE(all_f.starts_with("integer `200352993040") && all_f.ends_with("905719156735`"));

    const std::string first = "0b1" + std::string(65'536, '0');  // 65,537 bits
    EXPECT_EQ(describe_plain(first), "integer `" + first + "`");
    EXPECT_TRUE(wide_integer(first));
}

}  // namespace
}  // namespace tavrel::workspace::yaml
