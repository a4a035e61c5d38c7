#include <algorithm>

#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

TEST(DynamicLorem, CountsAndShapes) {
    testing::check({
        {"$randomWord", "[A-Za-z0-9]+"},
        {"$randomWords(1)", "[A-Za-z0-9]+"},
        {"$randomWords", "[A-Za-z0-9]+( [A-Za-z0-9]+){1,4}"},
        {"$randomLoremWord", "[a-z]+"},
        {"$randomLoremWords(1)", "[a-z]+"},
        {"$randomLoremWords", "[a-z]+ [a-z]+ [a-z]+"},
        {"$randomLoremSentence(1)", "[A-Z][a-z]*\\."},
        {"$randomLoremSentence(0)", nullptr},
        {"$randomLoremSentence", "[A-Z][a-z]*( [a-z]+){2,9}\\."},
        {"$randomLoremSlug(1)", "[a-z]+"},
        {"$randomLoremSlug(0)", nullptr},
        {"$randomLoremSlug(2)", "[a-z]+-[a-z]+"},
        {"$randomLoremParagraphs(1001)", nullptr},
        {"$randomLoremLines(10001)", nullptr},
        {"$randomLoremText", "[A-Z][a-z ]*\\.( [A-Z][a-z ]*\\.){0,4}"},
        {"$randomLoremSentences", "[A-Z][a-z ]*\\.( [A-Z][a-z ]*\\.){1,5}"},
        {"$randomLoremParagraph", "[A-Z][a-z ]*\\.( [A-Z][a-z ]*\\.){2,5}"},
        {"$randomLoremLines", "[A-Z][a-z ]*\\.(\n[A-Z][a-z ]*\\.){0,4}"},
        {"$randomPhrase", "[^{}]+!"},
    });
}

TEST(DynamicLorem, ParagraphsAreLinesOfSentences) {
    const auto two = must("$randomLoremParagraphs(2)");
    EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 1);
    EXPECT_TRUE(matches(two, "([A-Z][a-z ]*\\. ?)+\n([A-Z][a-z ]*\\. ?)+"));
    EXPECT_EQ(std::count(two.begin(), two.end(), ' ') > 0, true);
    const auto many = must("$randomLoremParagraphs(1000)");
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 999);
    const auto lines = must("$randomLoremLines(10000)");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 9999);
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
