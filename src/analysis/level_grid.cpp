#include <bit>
#include <cmath>
#include <cstdint>

#include "analysis/run_data.h"
#include "extended/extended.h"

namespace analysis {

namespace {

using extended::Extended;

// 2^-0.125 in the extended format rounded to binary32: 0.917004049. The
// hardware computes it with powl (a test checks that it gives these bits);
// in software it is this constant.
constexpr std::uint32_t kRatioBits = 0x3F6AC0C7;

float level_ratio() {
#if CORRSUM_SOFT_EXTENDED
  return std::bit_cast<float>(kRatioBits);
#else
  return static_cast<float>(
      powl(static_cast<long double>(2.0f), static_cast<long double>(-0.125f)));
#endif
}

}  // namespace

LevelGrid build_levels() {
  LevelGrid grid;
  grid.ratio = level_ratio();
  const Extended ratio(grid.ratio);
  grid.levels[kLevelCount - 1] = 8.0;
  for (std::size_t k = kLevelCount - 1; k > 0; --k) {
    grid.levels[k - 1] = (Extended(grid.levels[k]) * ratio).to_double();
  }
  return grid;
}

}  // namespace analysis
