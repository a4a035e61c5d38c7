#include "workspace/dynamic/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "workspace/dynamic/generator.hpp"

namespace tavrel::workspace::dynamic {
namespace {

TEST(DynamicRandom, RangesHoldTheirEnds) {
    Rng rng;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const auto v = random_in_range(rng, 5, 9);
        ASSERT_GE(v, 5u);
        ASSERT_LE(v, 9u);
        seen.insert(v);
        const auto s = rng.in_range_signed(-3, -1);
        ASSERT_GE(s, -3);
        ASSERT_LE(s, -1);
        const double u = rng.unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_LT(rng.below64(3'000'000'000'000ull), 3'000'000'000'000ull);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(random_in_range(rng, 7, 7), 7u);
    EXPECT_EQ(rng.in_range_signed(INT64_MIN, INT64_MIN), INT64_MIN);
    (void)random_in_range(rng, 0, UINT64_MAX);  // the whole range is a plain draw
}

TEST(DynamicRandom, DrawsSpreadEvenlyAndDifferPerThread) {
    Rng rng;
    std::array<int, 6> counts{};
    constexpr int n = 60'000;
    for (int i = 0; i < n; ++i) ++counts[rng.below(6)];
    for (const int c : counts) EXPECT_NEAR(c, n / 6, n / 6 / 10);  // far outside chance if biased
    // Output well past the rekeying point stays well spread.
    std::vector<std::uint8_t> big(3 << 20);
    rng.fill(big);
    const auto ones = std::accumulate(big.begin(), big.end(), 0LL,
                                      [](long long a, std::uint8_t b) { return a + __builtin_popcount(b); });
    EXPECT_NEAR(static_cast<double>(ones) / (big.size() * 8), 0.5, 0.001);

    std::uint64_t a = 0, b = 0;
    std::thread([&] { a = thread_rng().next_u64(); }).join();
    std::thread([&] { b = thread_rng().next_u64(); }).join();
    EXPECT_NE(a, b);
}

TEST(DynamicRandom, ShuffleKeepsTheElements) {
    Rng rng;
    std::array<int, 10> v{};
    std::iota(v.begin(), v.end(), 0);
    rng.shuffle(std::span(v));
    std::array<int, 10> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i);
}

TEST(DynamicOffsets, ReadUnitsSignsAndLimits) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"now", 0},
        {"NOW", 0},
        {"0", 0},
        {"1d12h", 129'600},
        {"-90m", -5'400},
        {"+2w", 1'209'600},
        {"30s", 30},
        {"000000000001s", 1},
        {"0000000000001s", std::nullopt},
        {"999999999999s", 999'999'999'999},
        {"5", std::nullopt},
        {"+0", std::nullopt},
        {"1D", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"1d ", std::nullopt},
        {"1y", std::nullopt},
        {"d", std::nullopt},
        {"1d-1h", std::nullopt},
        {"999999999999w999999999999w999999999999w999999999999w999999999999w999999999999w999999999999w"
         "999999999999w999999999999w999999999999w999999999999w999999999999w999999999999w999999999999w"
         "999999999999w999999999999w",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_offset_text(c.text), c.seconds);
    }
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
