#include "core/text/case.hpp"

#include <gtest/gtest.h>

namespace tavrel::core::text {
namespace {

TEST(Case, IequalsFoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    constexpr Case cases[] = {
        {"", "", true},           {"Content-Type", "content-type", true},
        {"HTTPS", "https", true}, {"%2E", "%2e", true},
        {"abc", "abd", false},    {"abc", "abcd", false},           // a prefix is not equal
        {"@", "`", false},                                          // 0x40 and 0x60 differ by 32 but are not letters
        {"[", "{", false},        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, compared as bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        EXPECT_EQ(iequals(c.a, c.b), c.same);
        EXPECT_EQ(iequals(c.b, c.a), c.same);
    }
    static_assert(iequals("Host", "HOST"));
}

TEST(Case, LowerAndUpperTouchOnlyLetters) {
    EXPECT_EQ(ascii_lower("X-Api-KEY_1@[Z]"), "x-api-key_1@[z]");
    EXPECT_EQ(ascii_upper("get /a-z?q=\xC3\xA9"), "GET /A-Z?Q=\xC3\xA9");
    EXPECT_EQ(ascii_lower("\xC3\x89"), "\xC3\x89");
    static_assert(ascii_lower('Q') == 'q' && ascii_lower('[') == '[' && ascii_upper('z') == 'Z');
}

}  // namespace
}  // namespace tavrel::core::text
