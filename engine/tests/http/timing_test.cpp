#include "engine/http/timing.hpp"

#include "engine/http/options.hpp"

#include <gtest/gtest.h>

namespace tavrel::engine::http {
namespace {

using namespace std::chrono_literals;

TEST(Timing, MicrosecondResolutionHalvesAwayFromZero) {
    EXPECT_DOUBLE_EQ(timing_ms(std::chrono::nanoseconds(1'234'567'800)), 1234.568);
    EXPECT_DOUBLE_EQ(timing_ms(1500ns), 0.002);
    EXPECT_DOUBLE_EQ(timing_ms(1499ns), 0.001);
    EXPECT_DOUBLE_EQ(timing_ms(-5ns), 0.0);
}

// A wait whose end the clock cannot hold has no end; the last one it can hold ends there.
TEST(Timing, DeadlinesThatTheClockCannotHoldAreNone) {
    using TimePoint = std::chrono::steady_clock::time_point;
    const auto start = TimePoint::max() - 5000ms;
    EXPECT_EQ(deadline_after(start, 5000ms), start + 5000ms);
    EXPECT_EQ(deadline_after(start, 5001ms), std::nullopt);
    EXPECT_EQ(deadline_after(start, std::chrono::milliseconds::max()), std::nullopt);
    EXPECT_EQ(deadline_after(start, -1ms), start);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(deadline_after(now, longest_timeout), now + longest_timeout) << "the longest time-out always fits";
}

}  // namespace
}  // namespace tavrel::engine::http
