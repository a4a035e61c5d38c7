#pragma once
// The default icon of the program's windows: 32 × 32 pixels, RGBA with 8 bits a channel, row
// after row (4,096 bytes), held in the program's read-only data rather than in the asset table.
#include <cstdint>
#include <span>

namespace tavrel::app::assets {

inline constexpr int kWindowIconSide = 32;

std::span<const std::uint8_t> window_icon_rgba();

}  // namespace tavrel::app::assets
