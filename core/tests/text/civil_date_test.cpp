#include "core/text/civil_date.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tavrel::core::text {
namespace {

// Every day of four centuries either side of 1970, both ways, against the standard calendar:
// the ends of every month, leap days and the years before year 1 included.
TEST(CivilDate, EveryDayAgreesWithTheStandardCalendar) {
    using namespace std::chrono;
    const sys_days first = year(-430) / January / 1;
    const sys_days last = year(2430) / December / 31;
    int wrong = 0;
    for (sys_days day = first; day <= last && wrong < 5; day += days(1)) {
        const year_month_day ymd(day);
        const auto y = static_cast<int>(ymd.year());
        const auto m = static_cast<unsigned>(ymd.month());
        const auto d = static_cast<unsigned>(ymd.day());
        const std::int64_t count = day.time_since_epoch().count();
        if (days_from_civil(y, m, d) != count) {
            ++wrong;
            ADD_FAILURE() << y << "-" << m << "-" << d << " gives " << days_from_civil(y, m, d) << ", not " << count;
        }
        const auto back = civil_from_days(count);
        if (back.y != y || back.m != m || back.d != d) {
            ++wrong;
            ADD_FAILURE() << count << " gives " << back.y << "-" << back.m << "-" << back.d;
        }
    }
}

}  // namespace
}  // namespace tavrel::core::text
