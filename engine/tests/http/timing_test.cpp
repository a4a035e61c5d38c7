#include "engine/http/timing.hpp"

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

}  // namespace
}  // namespace tavrel::engine::http
