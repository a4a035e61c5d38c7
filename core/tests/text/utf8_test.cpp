#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

namespace tavrel::core::text {
namespace {

TEST(Utf8, EachIllFormedSubpartBecomesOneReplacement) {
    const std::string_view R = "\xEF\xBF\xBD";
    struct Case {
        std::string_view name, in;
        std::string out;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"valid text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"a bad byte between ASCII",
         "a\xFF"
         "b",
         "a" + std::string(R) + "b"},
        {"stray continuation bytes", "\x80\x80", std::string(R) + std::string(R)},
        {"overlong form", "\xC0\xAF", std::string(R) + std::string(R)},
        {"overlong three-byte form", "\xE0\x80\xAF", std::string(R) + std::string(R) + std::string(R)},
        {"surrogate", "\xED\xA0\x80", std::string(R) + std::string(R) + std::string(R)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::string(R) + std::string(R) + std::string(R) + std::string(R)},
        {"cut sequence alone", "\xE2\x82", std::string(R)},
        {"cut sequence then ASCII", "\xE2\x82x", std::string(R) + "x"},
        {"cut sequence at the end", "x\xF0\x9F\x98", "x" + std::string(R)},
        {"lead byte then another lead", "\xF0\x9F\xC3\xA9", std::string(R) + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lossy_utf8(c.in), c.out);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, SequenceLengthAndValidPrefix) {
    struct Case {
        std::string_view in;
        std::size_t at, length;
    };
    constexpr Case cases[] = {
        {"a", 0, 1},         {"\xC3\xA9", 0, 2}, {"\xE2\x82\xAC", 0, 3}, {"\xF0\x9F\x98\x80", 0, 4},
        {"\xC3", 0, 0},      {"\xC1\xBF", 0, 0}, {"\xED\xBF\xBF", 0, 0}, {"\xF5\x80\x80\x80", 0, 0},
        {"x\xC3\xA9", 1, 2}, {"x", 1, 0},  // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(utf8_sequence_length(c.in, c.at), c.length);
    }
    EXPECT_EQ(utf8_valid_prefix("ab\xC3\xA9\xFF"
                                "cd"),
              4u);
    EXPECT_EQ(utf8_valid_prefix("abc"), 3u);
}

TEST(Utf8, CutSequencesAndBoundaries) {
    EXPECT_TRUE(is_cut_utf8_sequence("\xE2\x82"));
    EXPECT_TRUE(is_cut_utf8_sequence("\xF0"));
    EXPECT_FALSE(is_cut_utf8_sequence("\xE2\x82\xAC"));  // complete
    EXPECT_FALSE(is_cut_utf8_sequence("\xE2x"));         // broken, not cut
    EXPECT_FALSE(is_cut_utf8_sequence("\xFF"));
    EXPECT_FALSE(is_cut_utf8_sequence(""));

    const std::string_view text =
        "a\xE2\x82\xAC"
        "b";  // a € b
    EXPECT_EQ(utf8_boundary_at_most(text, 0), 0u);
    EXPECT_EQ(utf8_boundary_at_most(text, 2), 1u);
    EXPECT_EQ(utf8_boundary_at_most(text, 3), 1u);
    EXPECT_EQ(utf8_boundary_at_most(text, 4), 4u);
    EXPECT_EQ(utf8_boundary_at_most(text, 99), 5u);
}

TEST(Utf8, CharactersAreCountedBySequenceAndAStrayByteAlone) {
    EXPECT_EQ(utf8_char_count(""), 0u);
    EXPECT_EQ(utf8_char_count("abc"), 3u);
    EXPECT_EQ(utf8_char_count("a\xE2\x82\xAC"
                              "b"),
              3u);                                       // a € b
    EXPECT_EQ(utf8_char_count("\xF0\x9F\x94\x91"), 1u);  // one four-byte character
    EXPECT_EQ(utf8_char_count("\xE2\x82"
                              "a"),
              3u);  // a cut sequence: each byte alone
    EXPECT_EQ(utf8_char_count("\xFF\xFE"), 2u);
}

}  // namespace
}  // namespace tavrel::core::text
