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

// 1.0E-8 as binary32, widened: 9.99999993922529e-09, bits 0x3E45798EE0000000.
// Added to every squared distance before its logarithm (exact in binary64
// too, where the fast kernels add it).
inline constexpr double kDistanceEpsilon = 1.0E-8f;

// 2^-0.125 rounded to binary32 (0.917004049): the ratio of neighbouring
// levels of distance that corrsum prints.
inline constexpr std::uint32_t kLevelRatioBits = 0x3F6AC0C7;

// The boundary at the top of level l (1..99) in steps of one level: b with
// b = ln(d^2 / zmax) / kBinWidth - 0.5 there. Level 75 - m (m >= 1) ends at
// b = -m, level 75 at b = 1 and level 75 + m at b = m + 1 (0 is skipped,
// level 75 being two steps wide).
//   step_index(74) -> -1   step_index(75) -> 1   step_index(99) -> 25
constexpr int step_index(int level) {
  return level < kMiddleLevel ? level - kMiddleLevel : level - kMiddleLevel + 1;
}

// ln r at the top of level l (1..99), r the distance relative to sqrt(zmax):
// kBinWidth (step_index(l) + 0.5) / 2.
//   boundary_log_r(74) -> kBinWidth * -0.25
constexpr double boundary_log_r(int level) {
  return kBinWidth * (step_index(level) + 0.5) / 2.0;
}

// The upper edge of level l (1-based) as a distance relative to sqrt(zmax):
// exp(boundary_log_r(l)). Level 100 is open above (+infinity); level 1 is
// open below.
std::array<double, kLevelCount> level_upper_edges();

// The 100 levels of distance corrsum prints, level 100 first: 8, then each
// the one above times `ratio` in the extended format, rounded to binary64.
// corrsum passes the ratio its hardware computes, a reader kLevelRatioBits.
std::array<double, kLevelCount> corrsum_levels(float ratio);

// The bound level of a distance ratio r / rmax > 0: the least level whose
// lower edge is at or above the ratio, so that the levels below it hold every
// distance below the ratio; kLevelCount + 1 (every level) when none is.
//   level_below_ratio(0.1) -> 49 (levels 1 to 48 end at 0.1007)
std::int32_t level_below_ratio(double ratio);

}  // namespace engine
