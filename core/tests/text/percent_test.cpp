#include "core/text/percent.hpp"

#include <gtest/gtest.h>

namespace tavrel::core::text {
namespace {

TEST(Percent, EncodesTheBytesOfTheSet) {
    constexpr auto slash_kept = not_unreserved.without("/");
    constexpr auto only_space = EncodeSet{}.with(" ");
    struct Case {
        std::string_view in;
        const EncodeSet* set;
        std::string_view out;
    };
    const Case cases[] = {
        {"", &not_unreserved, ""},
        {"AZaz09-._~", &not_unreserved, "AZaz09-._~"},
        {"a b+c/d*!'()", &not_unreserved, "a%20b%2Bc%2Fd%2A%21%27%28%29"},
        {"%", &not_unreserved, "%25"},
        {std::string_view("\xC3\xA9\x00\xFF", 4), &not_unreserved, "%C3%A9%00%FF"},
        {"/a b/c", &slash_kept, "/a%20b/c"},
        {"a b%", &only_space, "a%20b%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(percent_encode(c.in, *c.set), c.out);
        std::string appended = "x";
        percent_encode_into(appended, c.in, *c.set);
        EXPECT_EQ(appended, "x" + std::string(c.out));
    }
}

TEST(Percent, DecodesOnlyWholeEscapes) {
    struct Case {
        std::string_view in, out;
    };
    constexpr Case cases[] = {
        {"a%20b", "a b"}, {"%c3%A9", "\xC3\xA9"}, {"%41", "A"},   {"%4", "%4"}, {"%", "%"},
        {"%G1", "%G1"},   {"a+b", "a+b"},         {"%%41", "%A"}, {"%2", "%2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(percent_decode(c.in), c.out);
    }
    EXPECT_EQ(percent_decode(percent_encode("\x01 \xFE/?", not_unreserved)), "\x01 \xFE/?");
    // An escape cut by the end of the text is not completed from what lies past it.
    constexpr std::string_view longer = "a%41";
    EXPECT_EQ(percent_decode(longer.substr(0, 3)), "a%4");
    EXPECT_EQ(percent_decode(longer.substr(0, 4)), "aA");
}

TEST(Percent, HexDigitValues) {
    static_assert(hex_digit_value('0') == 0 && hex_digit_value('9') == 9);
    static_assert(hex_digit_value('a') == 10 && hex_digit_value('F') == 15);
    static_assert(hex_digit_value('g') == -1 && hex_digit_value('G') == -1 && hex_digit_value('/') == -1);
    static_assert(hex_digit_value(':') == -1 && hex_digit_value('@') == -1 && hex_digit_value('`') == -1);
}

}  // namespace
}  // namespace tavrel::core::text
