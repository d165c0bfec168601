#include "count/stationarity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "count/counting.h"

namespace count {
namespace {

TEST(Stationarity, KolmogorovSmirnovDistance) {
  struct Row {
    std::vector<double> a, b;
    double distance;
  };
  // Ties are stepped over on both sides before the distance is read.
  const std::vector<Row> rows = {
      {{1, 2, 3}, {4, 5, 6}, 1.0},
      {{1, 2, 3}, {3, 2, 1}, 0.0},
      {{1, 1, 2}, {1, 2, 2}, 1.0 / 3.0},
      {{1, 2, 3, 4}, {2.5}, 0.5},
      {{}, {1}, 0.0},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(ks_distance(r.a, r.b), r.distance);
  }
}

TEST(Stationarity, KolmogorovSmirnovPValue) {
  EXPECT_EQ(ks_p_value(0.0, 100, 100), 1.0);
  EXPECT_EQ(ks_p_value(0.5, 0.0, 100), 1.0);
  // lambda = 1.3581 is the 5 % point; at large sizes the correction fades.
  const double en = std::sqrt(1e6 * 1e6 / 2e6);
  EXPECT_NEAR(ks_p_value(1.3581 / en, 1e6, 1e6), 0.05, 1e-4);
  EXPECT_LT(ks_p_value(0.2, 1000, 1000), 1e-15);
  // Fewer effective values, the same distance: a weaker test.
  EXPECT_GT(ks_p_value(0.1, 50, 50), ks_p_value(0.1, 500, 500));
}

// The cross pairs are the data's minus the halves'; the engine's tile of
// the first half's vectors against the second's counts them directly.
TEST(Stationarity, PartsAreTheHalvesAndTheTileAcross) {
  std::vector<double> x;
  double v = 0.3;
  for (int i = 0; i < 301; ++i) {
    v = 1.0 - 1.4 * v * v + 0.3 * (i > 0 ? x.back() : 0.0);
    x.push_back(v + 0.002 * i);  // a drift: the halves differ
  }
  CountSettings settings;
  settings.dim_first = 1;
  settings.dim_last = 3;
  settings.theiler = 2;
  settings.threads = 1;
  const std::vector<DimensionResult> data =
      count_dimensions(x, settings, "x", nullptr);
  const Stationarity s = stationarity(x, settings, data, "x");
  ASSERT_EQ(s.dimensions.size(), data.size());
  const double mean = engine::series_mean(x);
  for (std::size_t d = 0; d < data.size(); ++d) {
    SCOPED_TRACE(data[d].m);
    const HalvesOfDimension& h = s.dimensions[d];
    const engine::PairSet set = pair_set(x, settings, data[d].m, mean);
    const std::int64_t split = set.vectors / 2;
    EXPECT_EQ(h.first.vectors, split);
    EXPECT_EQ(h.second.vectors, set.vectors - split);
    const engine::Counts across = engine::count_tile(
        set, {0, split, split, set.vectors}, {engine::Path::reference, 1, {}});
    const engine::Counts first = engine::count_tile(
        set, {0, split, 0, split}, {engine::Path::reference, 1, {}});
    EXPECT_EQ(h.cross.counts, across);
    EXPECT_EQ(h.first.counts, first);
    std::int64_t pairs = 0;
    for (const std::int64_t c : across) pairs += c;
    EXPECT_EQ(h.cross.pairs, pairs);
  }
  EXPECT_EQ(s.values.first, 150);
  EXPECT_EQ(s.values.second, 151);
}

}  // namespace
}  // namespace count
