// The level grid that corrsum prints and writes to its results file.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "analysis/run_data.h"
#include "engine/grid.h"
#include "extended/extended.h"

namespace analysis {
namespace {

std::uint64_t bits_of(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(BuildLevels, CheckValues) {
  const LevelGrid grid = build_levels();
  EXPECT_EQ(std::bit_cast<std::uint32_t>(grid.ratio), 0x3F6AC0C7u);
  EXPECT_EQ(grid.levels[99], 8.0);
  EXPECT_EQ(bits_of(grid.levels[98]), 0x401D5818E0000000u);
  EXPECT_EQ(grid.levels[75], 1.0000001470782471);
  EXPECT_EQ(grid.levels[74], 0.9170041836956584);
  EXPECT_EQ(bits_of(grid.levels[0]), 0x3F58ACE63D546CBCu);
}

TEST(BuildLevels, EachLevelIsTheNextTimesRatio) {
  const LevelGrid grid = build_levels();
  for (std::size_t k = 0; k + 1 < kLevelCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(grid.levels[k],
              grid.levels[k + 1] * static_cast<double>(grid.ratio));
  }
}

// The counts follow the engine's bin width: it must be the one of this
// ratio, 2 |ln ratio| in extended precision.
TEST(BuildLevels, RatioGivesTheEnginesBinWidth) {
  const LevelGrid grid = build_levels();
  const extended::Extended ratio(grid.ratio);
  EXPECT_EQ((fabs(log(ratio)) * extended::Extended(2.0)).to_double(),
            engine::kBinWidth);
}

#if defined(__x86_64__)
// The software build takes the ratio as a constant: the hardware's power
// must give the same bits, whichever form this build uses.
TEST(BuildLevels, RatioIsTheHardwarePower) {
  const float hardware = static_cast<float>(
      powl(static_cast<long double>(2.0f), static_cast<long double>(-0.125f)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(hardware),
            std::bit_cast<std::uint32_t>(build_levels().ratio));
}
#endif

}  // namespace
}  // namespace analysis
