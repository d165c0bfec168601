#include <bit>
#include <cmath>
#include <cstdint>

#include "analysis/run_data.h"
#include "engine/grid.h"
#include "extended/extended.h"

namespace analysis {

namespace {

using extended::Extended;

// 2^-0.125 in the extended format rounded to binary32: 0.917004049. The
// hardware computes it with powl (a test checks that it gives these bits);
// in software it is this constant.
constexpr std::uint32_t kRatioBits = engine::kLevelRatioBits;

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
  grid.levels = engine::corrsum_levels(grid.ratio);
  return grid;
}

}  // namespace analysis
