// The level grid shared by every program: 100 levels of squared distance
// relative to a scale zmax, eight to a doubling of distance. Only constants
// and pure functions here, so readers of count files need nothing else.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace engine {

inline constexpr std::int32_t kLevelCount = 100;
// A pair with -1 < r < 1 lands here: this level is twice as wide as others.
inline constexpr std::int32_t kMiddleLevel = 75;
// 2 |ln(2^-0.125 as binary32)|, bits 0x3FC62E42E4A82223: one level in
// ln(squared distance), slightly below ln(2)/4.
inline constexpr double kBinWidth =
    std::bit_cast<double>(std::uint64_t{0x3FC62E42E4A82223});

// The upper edge of level l (1-based) as a distance relative to sqrt(zmax).
// With b = ln(d^2 / zmax) / kBinWidth - 0.5, level 75 - m (m >= 1) ends at
// b = -m, level 75 at b = 1 and level 75 + m at b = m + 1, so the edge is
// exp(kBinWidth (b + 0.5) / 2). Level 100 is open above (+infinity); level
// 1 is open below.
std::array<double, kLevelCount> level_upper_edges();

}  // namespace engine
