// The practice GraphQL server's field budget on both sides: a query may collect 10,000 fields,
// one more is answered with "Query is too complex." alone.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "testkit/graphql/executor.hpp"

namespace tavrel::testkit::graphql {
namespace {

// `n` aliases of one field at the top of a query.
std::string aliases(int n) {
    std::string doc = "{";
    for (int i = 0; i < n; ++i) doc += fmt::format(" a{}: hello", i);
    return doc + " }";
}

TEST(GraphqlLimits, TenThousandFieldsAreCollectedAndNoMore) {
    struct Case {
        int fields;
        bool answered;
    };
    const Case cases[] = {{9999, true}, {10000, true}, {10001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        auto r = gql_execute(aliases(c.fields), Json::object(), std::nullopt, false);
        ASSERT_EQ(r.has_value(), c.answered);
        if (r) {
            EXPECT_EQ(r->size(), static_cast<std::size_t>(c.fields));
            EXPECT_EQ((*r)[fmt::format("a{}", c.fields - 1)], "Hello, world!");
        } else {
            EXPECT_EQ(r.error().dump(), R"([{"message":"Query is too complex."}])");
        }
    }
}

}  // namespace
}  // namespace tavrel::testkit::graphql
