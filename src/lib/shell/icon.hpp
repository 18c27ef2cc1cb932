#pragma once
// The window icon: 32 x 32 pixels, RGBA, rows top to bottom, compiled into the program.
// The build renders it from the logo (ui/src/assets/logo.svg), like every other icon.

#include <array>
#include <cstdint>

namespace sweepwell::shell {

inline constexpr int icon_size = 32;
extern const std::array<std::uint8_t, icon_size * icon_size * 4> window_icon_rgba;

}  // namespace sweepwell::shell
