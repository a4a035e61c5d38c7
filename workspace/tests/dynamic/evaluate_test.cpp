#include "workspace/dynamic/catalog.hpp"
#include "workspace/tests/dynamic/test_support.hpp"

#include <set>
#include <string>

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

constexpr const char* uuid4 = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

TEST(DynamicEvaluate, ParsesNamesAndArgumentLists) {
    struct Case {
        const char* text;
        const char* pattern;  // nullptr: no value
    };
    const Case cases[] = {
        {"$guid", uuid4},
        {"  $guid \t", uuid4},
        {"$GUID", uuid4},
        {"$randomuuid", uuid4},
        {"$guid()", uuid4},
        {"$guid(1)", nullptr},
        {"guid", nullptr},
        {"$nosuch", nullptr},
        {"$randomInt(5, 5)", "5"},
        {"$randomInt (5,5)", "5"},
        {"$randomInt( 7 )", "[0-9]+"},
        {"$randomInt(1, 6", nullptr},
        {"$randomInt(1, 6)x", nullptr},
        {"$randomInt(", nullptr},
        {"$randomInt(1, 2, 3)", nullptr},
        {"$randomInt(, 3)", "[0-3]"},
        {"$randomFrom(a, b, c, d, e)", "[a-e]"},
        {"$randomFrom('a, b', 'a, b')", "a, b"},
        {"$randomFrom(\"x y\" , \"x y\")", "x y"},
        {"$randomFrom('a' x, b)", nullptr},
        {"$randomFrom('a)", nullptr},
        {"$randomFrom(,)", ""},
        {"$randomFrom", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (int i = 0; i < 20; ++i) {
            const auto v = evaluate(c.text);
            if (!c.pattern) {
                EXPECT_FALSE(v.has_value()) << *v;
                break;
            }
            ASSERT_TRUE(v.has_value());
            EXPECT_TRUE(matches(*v, c.pattern)) << *v;
        }
    }
}

TEST(DynamicEvaluate, QuotedArgumentsKeepCommasAndSpaces) {
    std::set<std::string> seen;
    for (int i = 0; i < testing::draws; ++i) seen.insert(must("$randomFrom('a, b', \"c\")"));
    EXPECT_EQ(seen, (std::set<std::string>{"a, b", "c"}));
}

// Every count, length and size argument at both ends of its range: the last value allowed gives
// a text, the first one outside gives none.
TEST(DynamicEvaluate, CountArgumentsAtBothEndsOfTheirRange) {
    const struct {
        const char* name;
        const char* before;  // the arguments in front of the one tested
        int lo, hi;
    } bounds[] = {
        {"$nanoid", "", 1, 100000},
        {"$randomHex", "", 1, 100000},
        {"$randomFloat", "1, 1, ", 0, 10},
        {"$randomDigits", "", 1, 100000},
        {"$randomAlphaNumeric", "", 1, 100000},
        {"$randomString", "", 1, 100000},
        {"$randomPassword", "", 1, 100000},
        {"$randomStrongPassword", "", 4, 100000},
        {"$randomBase64", "", 1, 100000},
        {"$randomUnicodeString", "", 1, 100000},
        {"$randomSlug", "", 1, 10000},
        {"$randomWords", "", 1, 10000},
        {"$randomLoremWords", "", 1, 10000},
        {"$randomLoremSentence", "", 1, 10000},
        {"$randomLoremSentences", "", 1, 10000},
        {"$randomLoremParagraph", "", 1, 10000},
        {"$randomLoremParagraphs", "", 1, 1000},
        {"$randomLoremSlug", "", 1, 10000},
        {"$randomLoremLines", "", 1, 10000},
        {"$randomImageUrl", "", 1, 10000},
        {"$randomImageUrl", "640, ", 1, 10000},
        {"$randomImageDataUri", "", 1, 10000},
        {"$randomImageDataUri", "640, ", 1, 10000},
        {"$randomDatePast", "", 1, 36525},
        {"$randomDateFuture", "", 1, 36525},
        {"$randomDateRecent", "", 1, 36525},
    };
    for (const auto& b : bounds) {
        for (const int n : {b.lo - 1, b.lo, b.hi, b.hi + 1}) {
            const std::string call = std::string(b.name) + "(" + b.before + std::to_string(n) + ")";
            EXPECT_EQ(evaluate(call).has_value(), n >= b.lo && n <= b.hi) << call;
        }
    }
}

TEST(DynamicCatalog, HasTheFixedOrderAndUniqueNames) {
    const auto& all = names();
    ASSERT_EQ(all.size(), 170u);
    EXPECT_EQ(all.front(), "$guid");
    EXPECT_EQ(all.back(), "$randomHslColor");
    const auto list = catalog();
    ASSERT_EQ(list.size(), all.size());
    std::set<std::string> unique;
    std::set<std::string> groups;
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        EXPECT_EQ(list[i].name, all[i]);
        EXPECT_TRUE(matches(list[i].name, "\\$[A-Za-z0-9]+"));
        EXPECT_FALSE(list[i].description.empty());
        EXPECT_FALSE(list[i].example.empty());
        EXPECT_TRUE(list[i].args.empty() || matches(list[i].args, "\\(.+\\)"));
        unique.insert(list[i].name);
        groups.insert(list[i].group);
    }
    EXPECT_EQ(unique.size(), 170u);
    EXPECT_EQ(groups.size(), 16u);
    // The serialised form keeps its keys in this order.
    EXPECT_EQ(
        rec::to_value(list[10]).dump(),
        R"j({"name":"$randomInt","group":"Numbers","description":"A random integer from 0 to 1000, or from min to max.","example":"802","args":"(min, max)"})j");
}

TEST(DynamicCatalog, LookupPrefersExactThenFoldedNames) {
    ASSERT_NE(lookup("$randomUUID"), nullptr);
    EXPECT_EQ(lookup("$randomUUID")->name, "$randomUUID");
    EXPECT_EQ(lookup("$RANDOMINT")->name, "$randomInt");
    EXPECT_EQ(lookup(" $guid"), nullptr);  // lookups do not trim
    EXPECT_EQ(lookup("$"), nullptr);
}

// Every value evaluates with its defaults ($randomFrom has none to pick from), and no value that
// takes no arguments accepts one.
TEST(DynamicCatalog, EveryValueProducesTextWithDefaults) {
    for (const auto& e : entries()) {
        SCOPED_TRACE(e.name);
        if (e.name == "$randomFrom") continue;
        const auto v = evaluate(e.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_FALSE(v->empty());
        if (e.args.empty()) {
            EXPECT_FALSE(evaluate(std::string(e.name) + "(x)").has_value());
        }
    }
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
