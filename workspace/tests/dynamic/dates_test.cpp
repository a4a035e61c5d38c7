#include <chrono>

#include "workspace/dynamic/generator.hpp"
#include "workspace/dynamic/generators.hpp"
#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utc_date(std::int64_t seconds) {
    const std::chrono::year_month_day d{
        std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)))};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

// Unix seconds of a "Www Mmm DD YYYY HH:MM:SS GMT+0000" text.
std::int64_t js_date_seconds(const std::string& s) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    unsigned m = 0;
    while (m < 12 && s.substr(4, 3) != months[m]) ++m;
    const auto d =
        std::chrono::year(std::stoi(s.substr(11, 4))) / std::chrono::month(m + 1) / std::stoi(s.substr(8, 2));
    return std::chrono::sys_seconds(std::chrono::sys_days(d)).time_since_epoch().count() +
           std::stoi(s.substr(16, 2)) * 3600 + std::stoi(s.substr(19, 2)) * 60 + std::stoi(s.substr(22, 2));
}

TEST(DynamicDates, FormatsAndRefusals) {
    struct Case {
        const char* call;
        const char* pattern;  // nullptr: no value
    };
    const Case cases[] = {
        {"$timestamp", "[0-9]{10}"},
        {"$timestampMs", "[0-9]{13}"},
        {"$timestampMs(-100000w)", "-[0-9]+"},
        {"$isoTimestamp", "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"},
        {"$isoDate", "[0-9]{4}-[0-9]{2}-[0-9]{2}"},
        {"$today", "[0-9]{4}-[0-9]{2}-[0-9]{2}"},
        {"$httpDate", "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT"},
        {"$randomDateTime", "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"},
        {"$randomTime", "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]"},
        {"$randomDatePast",
         "(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\\+0000"},
        {"$timestamp(30)", nullptr},
        {"$timestamp(1H)", nullptr},
        {"$timestamp(+)", nullptr},
        {"$timestamp(-)", nullptr},
        {"$timestamp(+0)", nullptr},
        {"$timestamp(1d2)", nullptr},
        {"$timestamp(1y)", nullptr},
        {"$timestamp(123456789012s)", "[0-9]+"},  // a group holds up to 12 digits
        {"$timestamp(1234567890123s)", nullptr},
        {"$timestamp(999999999999w999999999999w)", nullptr},
        {"$timestamp(-700000w)", nullptr},
        {"$timestamp(700000w)", nullptr},
        {"$randomDate(+1d, -1d)", nullptr},
        {"$randomDatePast(0)", nullptr},
        {"$randomDatePast(36526)", nullptr},
        {"$randomDateFuture(x)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const auto v = evaluate(c.call);
        if (!c.pattern) {
            EXPECT_FALSE(v.has_value()) << *v;
            continue;
        }
        ASSERT_TRUE(v.has_value());
        EXPECT_TRUE(matches(*v, c.pattern)) << *v;
    }
}

TEST(DynamicDates, OffsetsMoveTheCurrentTime) {
    struct Case {
        const char* call;
        std::int64_t offset;
    };
    const Case cases[] = {{"$timestamp", 0},
                          {"$timestamp(now)", 0},
                          {"$timestamp(NOW)", 0},
                          {"$timestamp(0)", 0},
                          {"$timestamp(+1h)", 3600},
                          {"$timestamp(-7d)", -604800},
                          {"$timestamp(+1d12h)", 129600},
                          {"$timestamp(-90m)", -5400},
                          {"$timestamp(+2w)", 1209600},
                          {"$timestamp(1s1s)", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const auto before = now_seconds();
        const auto v = std::stoll(must(c.call));
        const auto after = now_seconds();
        EXPECT_GE(v, before + c.offset);
        EXPECT_LE(v, after + c.offset);
    }
    const auto before = now_seconds();
    const auto iso = must("$isoDate(+30d)");
    EXPECT_TRUE(iso == utc_date(before + 30 * 86400) || iso == utc_date(now_seconds() + 30 * 86400)) << iso;
    const auto today = must("$today"), tomorrow = must("$tomorrow"), yesterday = must("$yesterday");
    const auto t = now_seconds();
    EXPECT_TRUE(today == utc_date(t) || today == utc_date(t - 1));
    EXPECT_TRUE(tomorrow == utc_date(t + 86400) || tomorrow == utc_date(t + 86399));
    EXPECT_TRUE(yesterday == utc_date(t - 86400) || yesterday == utc_date(t - 86401));
    EXPECT_TRUE(must("$randomDate(now, now)") == utc_date(now_seconds()) ||
                must("$randomDate(now, now)") == utc_date(now_seconds()));
}

// Before 1970 a time with a fraction of a second lies between two whole seconds: both counts are
// taken toward zero, as after 1970.
TEST(DynamicDates, CountsFromTheEpochTowardZeroOnBothSides) {
    struct Case {
        std::int64_t now_ns;
        const char* seconds;
        const char* millis;
    };
    const Case cases[] = {{1'500'000'000, "1", "1500"},
                          {-1'500'000'000, "-1", "-1500"},
                          {-2'000'000'000, "-2", "-2000"},
                          {-999'999'999, "0", "-999"},
                          {-1, "0", "0"},
                          {0, "0", "0"},
                          {-86'400'000'000'001, "-86400", "-86400000"}};
    Rng rng;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now_ns);
        const Call call{{}, Instant(std::chrono::nanoseconds(c.now_ns)), rng};
        EXPECT_EQ(gen::timestamp(call), c.seconds);
        EXPECT_EQ(gen::timestamp_ms(call), c.millis);
    }
}

TEST(DynamicDates, RandomMomentsStayInTheirWindow) {
    for (int i = 0; i < 100; ++i) {
        const auto t = now_seconds();
        const auto past = js_date_seconds(must("$randomDatePast(2)"));
        EXPECT_GE(past, t - 2 * 86400 - 1);
        EXPECT_LE(past, now_seconds());
        const auto recent = js_date_seconds(must("$randomDateRecent"));
        EXPECT_GE(recent, t - 86400 - 1);
        const auto future = js_date_seconds(must("$randomDateFuture(1)"));
        EXPECT_GE(future, t);
        EXPECT_LE(future, now_seconds() + 86400);
        const auto dt = must("$randomDateTime(-30d, now)");
        EXPECT_GE(dt.substr(0, 10), utc_date(t - 30 * 86400));
        EXPECT_LE(dt.substr(0, 10), utc_date(now_seconds()));
    }
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
