#include <algorithm>
#include <string>
#include <vector>

#include "workspace/dynamic/lists.hpp"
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

// Every phrase is one of the eight templates with each placeholder filled from its list; "{G}" is
// a word of the "-ing" list with its first letter upper-cased, "{g}" one left as it stands.
TEST(DynamicLorem, PhraseFillsEachPlaceholderFromItsList) {
    const auto any_of = [](const lists::List& l, bool capital) {
        std::string out = "(";
        for (std::size_t i = 0; i < l.size(); ++i) {
            std::string w(l[i]);
            if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
            if (i > 0) out += '|';
            out += w;  // the lists hold letters, digits, blanks and hyphens only
        }
        return out + ")";
    };
    const std::string v = any_of(lists::verb, false), n = any_of(lists::noun, false),
                      a = any_of(lists::abbreviation, false), j = any_of(lists::adjective, false),
                      g = any_of(lists::ingverb, false), G = any_of(lists::ingverb, true);
    const std::vector<std::string> templates = {
        "If we " + v + " the " + n + ", we can get to the " + a + " " + n + " through the " + j + " " + a + " " + n +
            "!",
        "We need to " + v + " the " + j + " " + a + " " + n + "!",
        "Try to " + v + " the " + a + " " + n + ", maybe it will " + v + " the " + j + " " + n + "!",
        "You can't " + v + " the " + n + " without " + g + " the " + j + " " + a + " " + n + "!",
        "Use the " + j + " " + a + " " + n + ", then you can " + v + " the " + j + " " + n + "!",
        "The " + a + " " + n + " is down, " + v + " the " + j + " " + n + " so we can " + v + " the " + a + " " + n +
            "!",
        G + " the " + n + " won't do anything, we need to " + v + " the " + j + " " + a + " " + n + "!",
        "I'll " + v + " the " + j + " " + a + " " + n + ", that should " + v + " the " + a + " " + n + "!",
    };
    std::vector<int> seen(templates.size());
    for (int i = 0; i < 400; ++i) {  // each template is missed by all 400 draws with odds below 1e-20
        const auto phrase = must("$randomPhrase");
        int which = -1;
        for (std::size_t t = 0; t < templates.size() && which < 0; ++t)
            if (matches(phrase, templates[t].c_str())) which = static_cast<int>(t);
        ASSERT_GE(which, 0) << phrase;
        ++seen[static_cast<std::size_t>(which)];
    }
    for (std::size_t t = 0; t < templates.size(); ++t) EXPECT_GT(seen[t], 0) << "template " << t + 1;
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
