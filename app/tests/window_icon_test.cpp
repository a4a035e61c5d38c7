#include "app/assets/window_icon.hpp"

#include <gtest/gtest.h>

namespace tavrel::app::assets {
namespace {

// 32 × 32 RGBA, row after row: the corners of the rounded square stay clear, its middle is
// drawn and opaque.
TEST(WindowIcon, IsThirtyTwoSquareRgbaWithClearCorners) {
    const auto pixels = window_icon_rgba();
    ASSERT_EQ(pixels.size(), 4096u);
    const auto alpha = [&](int x, int y) {
        return pixels[static_cast<std::size_t>((y * kWindowIconSide + x) * 4 + 3)];
    };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(alpha(4, 16), 255);
}

}  // namespace
}  // namespace tavrel::app::assets
