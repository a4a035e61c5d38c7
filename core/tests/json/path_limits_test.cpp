// The limits a JSON path query is read against, on both sides: an index or slice bound is an
// integer within +-(2^53 - 1), and a query nests at most 64 deep.
#include <gtest/gtest.h>

#include <string>

#include "core/json/path.hpp"

namespace tavrel::core::json {
namespace {

TEST(JsonPathLimits, IntegersWithinTwoToTheFiftyThreeLessOne) {
    struct Case {
        std::string query;
        bool read;
    };
    const Case cases[] = {
        {"$[9007199254740991]", true},    {"$[9007199254740992]", false},        {"$[-9007199254740991]", true},
        {"$[-9007199254740992]", false},  {"$[9007199254740991:]", true},        {"$[9007199254740992:]", false},
        {"$[:-9007199254740991]", true},  {"$[:-9007199254740992]", false},      {"$[::9007199254740991]", true},
        {"$[::9007199254740992]", false}, {"$[?@.a == 9007199254740992]", true},  // a number to compare is not an index
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto q = JsonPathQuery::parse(c.query);
        EXPECT_EQ(q.has_value(), c.read) << (q ? "" : q.error());
    }
    // The last index allowed selects as any other: nothing in a short array.
    auto q = JsonPathQuery::parse("$[-9007199254740991]");
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->select(Json::array({1, 2})).empty());
}

// Parentheses in a filter, `depth` deep, around one comparison.
std::string nested(std::size_t depth) {
    return "$[?" + std::string(depth, '(') + "@.a == 1" + std::string(depth, ')') + "]";
}

TEST(JsonPathLimits, NestingStopsAtItsLimit) {
    // The filter is one level and the query "@" in it another: 62 parentheses between them
    // reach the 64 allowed.
    auto last = JsonPathQuery::parse(nested(62));
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->select(Json::parse(R"([{"a":1},{"a":2}])")).size(), 1u);
    auto refused = JsonPathQuery::parse(nested(63));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the path nests too deeply at position 68");
}

}  // namespace
}  // namespace tavrel::core::json
