// The tick results both subscription endpoints stream: how many a subscribe payload asks for and
// what each one holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/json/text_reader.hpp"
#include "testkit/graphql/ticks.hpp"

namespace tavrel::testkit {
namespace {

using graphql::tick_stream;

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `payload` as JSON text; `ticks` how many results it gives, 0 for more than any probe takes.
struct Case {
    const char* payload;
    std::uint64_t ticks;
};

constexpr Case kCases[] = {
    {R"({"query":"subscription { tick }"})", 3},
    {R"({"query":"s","variables":{"count":1}})", 1},
    {R"({"variables":{"count":5,"intervalMs":0}})", 5},
    {R"({"variables":{"count":0}})", 0},                     // endless
    {R"({"variables":{"count":18446744073709551615}})", 0},  // no upper limit
    {R"({"variables":{"count":-1}})", 3},
    {R"({"variables":{"count":2.5}})", 3},
    {R"({"variables":{"count":5.0}})", 3},  // written with a fraction: not an integer
    {R"({"variables":{"count":5e0}})", 3},  // nor with an exponent
    {R"({"variables":{"count":"5"}})", 3},
    {R"({"variables":{"count":null}})", 3},
    {R"({"variables":[5]})", 3},
    {R"({"count":5})", 3},  // "count" belongs in "variables"
    {R"([{"variables":{"count":5}}])", 3},
    {"null", 3},
};

TEST(PracticeGraphqlTicks, StreamGivesTheCountedResultsInOrder) {
    constexpr std::uint64_t probe = 1000;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.payload);
        auto payload = core::json::parse_json(c.payload);
        ASSERT_TRUE(payload);
        auto ticks = tick_stream(*payload);
        const std::uint64_t expected = c.ticks == 0 ? probe : c.ticks;
        for (std::uint64_t n = 1; n <= expected; ++n) {
            auto result = ticks.next();
            ASSERT_TRUE(result) << "tick " << n;
            const auto want = n == 1 ? R"({"data":{"tick":1},"extensions":{"received":)" + compact(*payload) + "}}"
                                     : R"({"data":{"tick":)" + std::to_string(n) + "}}";
            ASSERT_EQ(compact(*result), want);
        }
        if (c.ticks == 0) {
            EXPECT_TRUE(ticks.next());
        } else {
            EXPECT_FALSE(ticks.next());
            EXPECT_FALSE(ticks.next());  // and stays over
        }
    }
}

}  // namespace
}  // namespace tavrel::testkit
