#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

TEST(DynamicIds, HaveTheirFormats) {
    struct Case {
        const char* call;
        const char* pattern;
    };
    const Case cases[] = {
        {"$guid", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"$uuid", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"$uuidv7", "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
        {"$ulid", "[0-7][0-9A-HJKMNP-TV-Z]{25}"},
        {"$nanoid", "[A-Za-z0-9_-]{21}"},
        {"$nanoid(8)", "[A-Za-z0-9_-]{8}"},
        {"$objectId", "[0-9a-f]{24}"},
        {"$snowflake", "[1-9][0-9]*"},
        {"$traceparent", "00-[0-9a-f]{32}-[0-9a-f]{16}-01"},
        {"$randomHex", "[0-9a-f]{32}"},
        {"$randomHex(1)", "[0-9a-f]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(matches(must(c.call), c.pattern));
    }
    for (const char* bad : {"$nanoid(0)", "$nanoid(100001)", "$nanoid(abc)", "$randomHex(-5)", "$randomHex(1.5)",
                            "$randomHex(0)", "$randomHex(100001)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(evaluate(bad).has_value());
    }
    EXPECT_EQ(must("$nanoid(100000)").size(), 100000u);
    EXPECT_EQ(must("$randomHex(100000)").size(), 100000u);
}

TEST(DynamicIds, UlidAndUuidV7IncreaseAcrossThreads) {
    for (const char* name : {"$ulid", "$uuidv7"}) {
        SCOPED_TRACE(name);
        constexpr int threads = 6, per_thread = 3000;
        std::vector<std::vector<std::string>> made(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i) made[t].push_back(evaluate(name).value_or(""));
            });
        for (auto& th : pool) th.join();
        std::set<std::string> all;
        for (const auto& list : made) {
            // Within one thread each value was issued after the previous one.
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
            EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
            all.insert(list.begin(), list.end());
        }
        EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));  // never the same value twice
    }
}

TEST(DynamicIds, UlidWithinOneMillisecondCountsUp) {
    // In a tight loop most neighbours share their millisecond; each later value is greater.
    std::string prev = must("$ulid");
    for (int i = 0; i < 2000; ++i) {
        auto next = must("$ulid");
        ASSERT_LT(prev, next);
        prev = std::move(next);
    }
}

// Both carry the current Unix millisecond in their leading 48 bits, every byte of it.
TEST(DynamicIds, UlidAndUuidV7CarryTheCurrentMillisecond) {
    const auto now_ms = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const auto uuid_ms = [](const std::string& id) {
        return std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
    };
    const auto ulid_ms = [](const std::string& id) {
        constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
        std::uint64_t ms = 0;
        for (char c : id.substr(0, 10)) ms = ms * 32 + alphabet.find(c);
        return ms;
    };
    for (int i = 0; i < 20; ++i) {
        const auto before = now_ms();
        const auto uuid = must("$uuidv7"), id = must("$ulid");
        const auto after = now_ms();
        EXPECT_GE(uuid_ms(uuid), before) << uuid;
        EXPECT_LE(uuid_ms(uuid), after) << uuid;
        EXPECT_GE(ulid_ms(id), before) << id;
        EXPECT_LE(ulid_ms(id), after) << id;
    }
}

TEST(DynamicIds, ObjectIdSharesProcessBytesAndCounts) {
    const auto a = must("$objectId"), b = must("$objectId");
    EXPECT_EQ(a.substr(8, 10), b.substr(8, 10));
    const auto ca = std::stoul(a.substr(18), nullptr, 16), cb = std::stoul(b.substr(18), nullptr, 16);
    EXPECT_EQ((ca + 1) & 0xFFFFFF, cb);
}

TEST(DynamicIds, ObjectIdCounterCarriesIntoItsHighByte) {
    // Over two full turns of the low 16 bits the three counter bytes count as one 24-bit number.
    auto prev = std::stoul(must("$objectId").substr(18), nullptr, 16);
    for (int i = 0; i < 2 * 65'536 + 2; ++i) {
        const auto next = std::stoul(must("$objectId").substr(18), nullptr, 16);
        ASSERT_EQ((prev + 1) & 0xFFFFFF, next) << "after " << i << " ids";
        prev = next;
    }
}

TEST(DynamicIds, SnowflakeSharesWorkerAndAdvancesSequence) {
    const auto a = std::stoull(must("$snowflake")), b = std::stoull(must("$snowflake"));
    EXPECT_EQ((a >> 12) & 0x3FF, (b >> 12) & 0x3FF);
    EXPECT_EQ(((a & 0xFFF) + 1) & 0xFFF, b & 0xFFF);
}

TEST(DynamicIds, TraceparentIdsAreNeverZero) {
    for (int i = 0; i < 100; ++i) {
        const auto t = must("$traceparent");
        ASSERT_EQ(t.size(), 55u);
        EXPECT_NE(t.substr(3, 32), std::string(32, '0'));
        EXPECT_NE(t.substr(36, 16), std::string(16, '0'));
    }
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
