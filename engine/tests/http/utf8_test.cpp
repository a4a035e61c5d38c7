#include "engine/http/utf8.hpp"

#include <gtest/gtest.h>

namespace tavrel::engine::http::utf8 {
namespace {

TEST(Utf8, EachIllFormedSubpartBecomesOneReplacement) {
    const std::string_view R = "\xEF\xBF\xBD";
    struct Case {
        std::string_view name, in;
        std::string out;
    };
    const Case cases[] = {
        {"valid text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation bytes", "\x80\x80", std::string(R) + std::string(R)},
        {"overlong form", "\xC0\xAF", std::string(R) + std::string(R)},
        {"surrogate", "\xED\xA0\x80", std::string(R) + std::string(R) + std::string(R)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::string(R) + std::string(R) + std::string(R) + std::string(R)},
        {"cut sequence then ASCII", "\xE2\x82x", std::string(R) + "x"},
        {"cut sequence at the end", "x\xF0\x9F\x98", "x" + std::string(R)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lossy(c.in), c.out);
        EXPECT_EQ(is_valid(c.in), c.in == c.out);
    }
}

TEST(Utf8, CutSequencesAndBoundaries) {
    EXPECT_TRUE(is_cut_sequence("\xE2\x82"));
    EXPECT_TRUE(is_cut_sequence("\xF0"));
    EXPECT_FALSE(is_cut_sequence("\xE2\x82\xAC"));  // complete
    EXPECT_FALSE(is_cut_sequence("\xE2x"));         // broken, not cut
    EXPECT_FALSE(is_cut_sequence("\xFF"));
    EXPECT_FALSE(is_cut_sequence(""));

    const std::string_view text = "a\xE2\x82\xAC" "b";  // a € b
    EXPECT_EQ(boundary_at_most(text, 0), 0u);
    EXPECT_EQ(boundary_at_most(text, 2), 1u);
    EXPECT_EQ(boundary_at_most(text, 3), 1u);
    EXPECT_EQ(boundary_at_most(text, 4), 4u);
    EXPECT_EQ(boundary_at_most(text, 99), 5u);
}

}  // namespace
}  // namespace tavrel::engine::http::utf8
