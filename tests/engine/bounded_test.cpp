// count_pairs_below against count_pairs: the same count in every level
// below the bound, the rest in one total, on maps, flows, noise, offsets,
// ties, zero distances and pairs on the bound's step; both norms, windows,
// one and many threads, and in parts.
#include "engine/detail/bounded.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "engine/detail/kernel.h"
#include "engine/engine.h"
#include "engine/scale.h"
#include "support/series.h"

namespace engine {
namespace {

using Series = std::vector<double>;

Series noise(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  Series values(n);
  for (double& v : values) v = std::uniform_real_distribution<>(-1, 1)(random);
  return values;
}

// The x component of the Lorenz flow (10, 28, 8/3), step 0.01 of fourth-
// order Runge-Kutta, every fifth kept: dt = 0.05, long runs of close
// neighbours in time.
Series lorenz(std::size_t n) {
  double s[3] = {1.0, 1.0, 20.0};
  const auto f = [](const double* v, double* d) {
    d[0] = 10.0 * (v[1] - v[0]);
    d[1] = v[0] * (28.0 - v[2]) - v[1];
    d[2] = v[0] * v[1] - 8.0 / 3.0 * v[2];
  };
  Series out(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 5; ++k) {
      double k1[3], k2[3], k3[3], k4[3], t[3];
      constexpr double h = 0.01;
      f(s, k1);
      for (int c = 0; c < 3; ++c) t[c] = s[c] + h / 2 * k1[c];
      f(t, k2);
      for (int c = 0; c < 3; ++c) t[c] = s[c] + h / 2 * k2[c];
      f(t, k3);
      for (int c = 0; c < 3; ++c) t[c] = s[c] + h * k3[c];
      f(t, k4);
      for (int c = 0; c < 3; ++c) {
        s[c] += h / 6 * (k1[c] + 2 * k2[c] + 2 * k3[c] + k4[c]);
      }
    }
    out[i] = s[0];
  }
  return out;
}

Series offset(Series x, double by) {
  for (double& v : x) v += by;
  return x;
}

// Small integers: many ties, many pairs at distance zero.
Series ties(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  Series values(n);
  for (double& v : values) v = static_cast<double>(random() % 4);
  return values;
}

// Runs of one value: zero distances between time-close vectors.
Series plateaus(std::size_t n) {
  Series values = test_support::henon_series(n / 16 + 1);
  Series out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(values[i / 16]);
  return out;
}

// Values 0 and +-sqrt(T (1 + a few units)), T the step to level 64 of
// zmax = 1, with a 1 in front that sets the scale: in dimension one every
// pair of 0 and a spike lies within a few units of the bound's step 64.
Series on_the_step(std::size_t n) {
  const double threshold =
      detail::find_level_steps(extended::Extended(0.0), detail::kGuardBand)
          .threshold[62];
  std::mt19937_64 random(7);
  Series values(n, 0.0);
  values[0] = 1.0;
  for (std::size_t i = 1; i < n; ++i) {
    if (random() % 3 == 0) continue;
    const long double nudge =
        static_cast<long double>(static_cast<int>(random() % 17) - 8) *
        0x1p-53L;
    values[i] = static_cast<double>(
        sqrtl(static_cast<long double>(threshold) * (1.0L + nudge)));
    if (random() % 2 == 0) values[i] = -values[i];
  }
  return values;
}

PairSet make_set(const Series& x, std::int64_t lag, std::int32_t dim,
                 std::int64_t theiler, Norm norm, double zmax = 0.0) {
  PairSet set;
  set.x = x;
  set.lag = lag;
  set.dim = dim;
  set.vectors = std::ssize(x) - (dim - 1) * lag;
  set.theiler = theiler;
  set.norm = norm;
  set.zmax = zmax > 0.0 ? zmax
                        : largest_squared_norm(x, lag, dim, set.vectors,
                                               series_mean(x), norm);
  return set;
}

BelowCounts expected_below(const PairSet& set, std::int32_t below) {
  Options options;
  options.below_path = BelowPath::all_pairs;
  return count_pairs_below(set, below, options);
}

Options options_for(BelowPath path, int threads) {
  Options options;
  options.below_path = path;
  options.threads = threads;
  return options;
}

TEST(CountBelow, SameLevelsAsEveryPair) {
  struct Case {
    const char* name;
    Series x;
    std::int64_t lag;
    std::int32_t dim;
    std::int64_t theiler;
    Norm norm;
    double ratio;        // the bound as r / rmax, or
    std::int32_t level;  // as a level (when ratio is 0)
    double zmax;         // 0: the centred scale
  };
  const Series henon = test_support::henon_series(6000);
  const Series flow = lorenz(6000);
  // clang-format off
  const Case cases[] = {
      // name                 series                lag dim window norm            ratio level zmax
      {"henon 0.1",           henon,                1,  2,  0,     Norm::euclidean, 0.1,  0,  0},
      {"henon 0.3 dim 5",     henon,                1,  5,  0,     Norm::euclidean, 0.3,  0,  0},
      {"henon 0.01 dim 3",    henon,                1,  3,  0,     Norm::euclidean, 0.01, 0,  0},
      {"henon dim 1",         henon,                1,  1,  0,     Norm::euclidean, 0.05, 0,  0},
      {"henon dim 10",        henon,                1,  10, 0,     Norm::euclidean, 0.2,  0,  0},
      {"henon max norm",      henon,                1,  4,  0,     Norm::max,       0.1,  0,  0},
      {"henon window 20",     henon,                1,  3,  20,    Norm::euclidean, 0.1,  0,  0},
      {"henon lag 3",         henon,                3,  4,  7,     Norm::max,       0.2,  0,  0},
      {"lorenz 0.1",          flow,                 1,  3,  0,     Norm::euclidean, 0.1,  0,  0},
      {"lorenz window 100",   flow,                 1,  6,  100,   Norm::euclidean, 0.1,  0,  0},
      {"lorenz max window",   flow,                 2,  8,  40,    Norm::max,       0.05, 0,  0},
      {"noise dim 2",         noise(5000, 1),       1,  2,  0,     Norm::euclidean, 0.1,  0,  0},
      {"noise dim 7",         noise(3000, 2),       1,  7,  3,     Norm::euclidean, 0.3,  0,  0},
      {"offset 1e6",          offset(henon, 1e6),   1,  3,  0,     Norm::euclidean, 0.1,  0,  0},
      {"ties",                ties(4000, 3),        1,  3,  0,     Norm::euclidean, 0.3,  0,  0},
      {"ties max window",     ties(4000, 4),        1,  4,  9,     Norm::max,       0.5,  0,  0},
      {"zero distances",      plateaus(5000),       1,  2,  30,    Norm::euclidean, 0.05, 0,  0},
      {"on the step dim 1",   on_the_step(4000),    1,  1,  0,     Norm::euclidean, 0,    64, 1},
      {"on the step max",     on_the_step(4000),    1,  2,  0,     Norm::max,       0,    64, 1},
      {"on the step dim 3",   on_the_step(3000),    2,  3,  4,     Norm::euclidean, 0,    64, 1},
      {"below the lowest",    henon,                1,  2,  0,     Norm::euclidean, 0,    1,  0},
      {"every level",         henon,                1,  2,  0,     Norm::euclidean, 0,    101, 0},
      {"level 100",           henon,                1,  2,  5,     Norm::euclidean, 0,    100, 0},
      {"few vectors",         Series{0.5, 0.25},    1,  1,  0,     Norm::euclidean, 0.9,  0,  0},
      {"henon dim 1 window",  henon,                1,  1,  20,    Norm::euclidean, 0.2,  0,  0},
      {"lorenz dim 1 max",    flow,                 3,  1,  7,     Norm::max,       0.1,  0,  0},
      {"ties dim 1",          ties(4000, 5),        1,  1,  3,     Norm::euclidean, 0.5,  0,  0},
      {"zero distances dim 1", plateaus(5000),      1,  1,  0,     Norm::euclidean, 0.05, 0,  0},
      {"offset dim 1",        offset(flow, 1e6),    1,  1,  0,     Norm::euclidean, 0.3,  0,  0},
      {"dim 1 level 100",     noise(3000, 6),       1,  1,  0,     Norm::euclidean, 0,    100, 0},
      {"lorenz lag 4 dim 10", flow,                 4,  10, 0,     Norm::euclidean, 0.1,  0,  0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairSet set = make_set(c.x, c.lag, c.dim, c.theiler, c.norm, c.zmax);
    const std::int32_t below =
        c.level > 0 ? c.level : level_below_ratio(c.ratio);
    const BelowCounts expected = expected_below(set, below);
    std::int64_t counted = 0;
    for (std::int32_t l = below; l <= kLevelCount; ++l) {
      EXPECT_EQ(expected.counts[static_cast<std::size_t>(l - 1)], 0);
    }
    for (const std::int64_t n : expected.counts) counted += n;
    EXPECT_EQ(counted + expected.above, pair_count(set));
    // A search's candidates are pairs, the same on any threads: at least
    // those below the bound, at most every pair and the window's again.
    std::optional<std::int64_t> candidates;
    PairSet every_pair = set;
    every_pair.theiler = 0;
    for (const int threads : {1, 5}) {
      for (const BelowPath path : {BelowPath::search, BelowPath::choose}) {
        const BelowCounts got =
            count_pairs_below(set, below, options_for(path, threads));
        EXPECT_EQ(got.counts, expected.counts) << threads << " threads";
        EXPECT_EQ(got.above, expected.above);
        if (!got.searched) continue;
        EXPECT_GE(got.candidates, counted) << threads << " threads";
        EXPECT_LE(got.candidates, pair_count(every_pair) +
                                      pair_count(every_pair) - pair_count(set));
        if (candidates && path == BelowPath::search) {
          EXPECT_EQ(got.candidates, *candidates) << threads << " threads";
        }
        if (path == BelowPath::search) candidates = got.candidates;
      }
    }
    // The parts add up, whichever path every part takes and however many
    // parts (every pair's tiles may be a few more than the parts).
    for (const BelowPath path : {BelowPath::search, BelowPath::choose}) {
      for (const std::int64_t parts : {2, 3}) {
        Counts sum{};
        for (std::int64_t part = 0; part < parts; ++part) {
          const Counts counts =
              count_part_below(set, below, part, parts, options_for(path, 1));
          for (std::size_t l = 0; l < kLevelCount; ++l) sum[l] += counts[l];
        }
        EXPECT_EQ(sum, expected.counts) << parts << " parts";
      }
    }
  }
}

// Where every pair is counted, a part is one or more tiles of split_pairs,
// which may give a few more tiles than parts: zeros and one spike, 64
// vectors of dimension 7 and window 2, make three tiles of two parts (the
// last one the pair (60, 63), which once went uncounted).
TEST(CountBelow, PartsCoverEveryTileOfEveryPair) {
  Series x(94, 0.0);
  x[47] = 173.0;
  const PairSet set = make_set(x, 5, 7, 2, Norm::euclidean, 173.0 * 173.0);
  const std::int32_t below = 76;
  const BelowCounts expected = expected_below(set, below);
  for (const std::int64_t parts : {1, 2, 3, 5, 64, 200}) {
    SCOPED_TRACE(parts);
    EXPECT_GT(std::ssize(split_pairs(set, 2)), 2);
    Counts sum{};
    for (std::int64_t part = 0; part < parts; ++part) {
      const Counts counts = count_part_below(
          set, below, part, parts, options_for(BelowPath::all_pairs, 1));
      for (std::size_t l = 0; l < kLevelCount; ++l) sum[l] += counts[l];
    }
    EXPECT_EQ(sum, expected.counts);
  }
}

// The search really runs where the bound is a step, and the window's pairs
// are taken out of its candidates.
TEST(CountBelow, SearchesWhereTheBoundIsAStep) {
  const Series x = test_support::henon_series(20000);
  const PairSet set = make_set(x, 1, 3, 10, Norm::euclidean);
  const BelowCounts got = count_pairs_below(set, level_below_ratio(0.05),
                                            options_for(BelowPath::choose, 0));
  EXPECT_TRUE(got.searched);
  EXPECT_LT(got.candidates, pair_count(set) / 10);
  EXPECT_EQ(got.counts, expected_below(set, level_below_ratio(0.05)).counts);
  // Noise in ten dimensions: nearly every pair is a candidate.
  const Series n = noise(3000, 9);
  const PairSet flat = make_set(n, 1, 10, 0, Norm::euclidean);
  const BelowPlan plan = plan_below(flat, level_below_ratio(0.3));
  EXPECT_FALSE(plan.search);
  EXPECT_FALSE(count_pairs_below(flat, level_below_ratio(0.3)).searched);
}

// Every layout and cell size the search may choose, each forced in turn:
// the stencils of the ball and the box, the blocks, the principal
// directions and the reaches beyond one cell all hold every pair below
// the bound, on the bound's own step too.
TEST(CountBelow, EveryLayoutCountsTheSame) {
  struct Case {
    const char* name;
    Series x;
    std::int64_t lag;
    std::int32_t dim;
    std::int64_t theiler;
    Norm norm;
    std::int32_t level;  // 0: the bound of r / rmax 0.1
    double zmax;
  };
  const Series flow = lorenz(2500);
  // clang-format off
  const Case cases[] = {
      // name              series                        lag dim window norm             level zmax
      {"lorenz dim 5",     flow,                         1,  5,  10,    Norm::euclidean, 0,    0},
      {"lorenz max",       flow,                         2,  4,  0,     Norm::max,       0,    0},
      {"henon offset",     offset(test_support::henon_series(2500), 1e6),
                                                         1,  3,  0,     Norm::euclidean, 0,    0},
      {"ties",             ties(2000, 8),                1,  2,  1,     Norm::euclidean, 0,    0},
      {"on the step",      on_the_step(2000),            2,  3,  0,     Norm::euclidean, 64,   1},
      {"on the step max",  on_the_step(2000),            1,  2,  0,     Norm::max,       64,   1},
      {"on the step dim 1", on_the_step(2000),           1,  1,  0,     Norm::euclidean, 64,   1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairSet set = make_set(c.x, c.lag, c.dim, c.theiler, c.norm, c.zmax);
    const std::int32_t below = c.level > 0 ? c.level : level_below_ratio(0.1);
    const BelowCounts expected = expected_below(set, below);
    const std::int32_t trials = detail::below_trials(set);
    EXPECT_GT(trials, 0);
    std::int32_t usable = 0;
    for (std::int32_t t = 0; t < trials; ++t) {
      const std::optional<BelowCounts> got =
          detail::count_below_with_trial(set, below, t, 1 + t % 3);
      if (!got) continue;
      ++usable;
      EXPECT_EQ(got->counts, expected.counts) << "trial " << t;
      EXPECT_EQ(got->above, expected.above) << "trial " << t;
    }
    EXPECT_GT(usable, trials / 2);
  }
}

// Dimension one is counted by the sweep over the sorted values: a few
// evaluations per vector and level, not the pairs near each other. Its
// candidates are the pairs it reached, the pairs of the window besides:
// every pair below the bound, and of the bound's level at most the pairs
// its exact band tests.
TEST(CountBelow, DimensionOneBySweep) {
  const Series x = lorenz(20000);
  const PairSet set = make_set(x, 1, 1, 5, Norm::euclidean);
  const std::int32_t below = level_below_ratio(0.3);
  const BelowCounts got =
      count_pairs_below(set, below, options_for(BelowPath::search, 4));
  EXPECT_TRUE(got.searched);
  EXPECT_LE(
      plan_below(set, below, options_for(BelowPath::search, 4)).candidates,
      4 * kLevelCount * set.vectors + 5 * set.vectors);
  EXPECT_EQ(got.counts, expected_below(set, below).counts);
  PairSet every_pair = set;
  every_pair.theiler = 0;
  const Counts all = count_pairs(every_pair);
  std::int64_t under = 0;
  for (std::int32_t l = 1; l < below; ++l) {
    under += all[static_cast<std::size_t>(l - 1)];
  }
  const std::int64_t window = pair_count(every_pair) - pair_count(set);
  EXPECT_GE(got.candidates, under + window);
  EXPECT_LE(got.candidates,
            under + all[static_cast<std::size_t>(below - 1)] + window);
  EXPECT_LT(got.candidates, pair_count(set) / 2);
}

// Unbounded values, zmax 0: the all-pairs path, with its errors.
TEST(CountBelow, ErrorsAsEveryPair) {
  const Series huge{1e300, -1e300, 0.0, 1.0};
  PairSet set = make_set(huge, 1, 1, 0, Norm::euclidean, 1.0);
  EXPECT_THROW(count_pairs_below(set, 50, options_for(BelowPath::search, 1)),
               MathError);
  const Series zeros(10, 0.0);
  PairSet flat = make_set(zeros, 1, 1, 0, Norm::euclidean, 1.0);
  flat.zmax = 0.0;
  EXPECT_THROW(count_pairs_below(flat, 50), MathError);
}

TEST(CountBelow, LevelOfARatio) {
  const auto edges = level_upper_edges();
  EXPECT_EQ(level_below_ratio(0.1), 49);
  EXPECT_GE(edges[47], 0.1);
  EXPECT_LT(edges[46], 0.1);
  EXPECT_EQ(level_below_ratio(edges[47]), 49);  // an edge itself
  EXPECT_EQ(level_below_ratio(1e-30), 2);
  EXPECT_EQ(level_below_ratio(1e30), kLevelCount + 1);
}

}  // namespace
}  // namespace engine
