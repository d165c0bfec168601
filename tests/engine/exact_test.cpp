// The prescribed arithmetic on small cases worked by hand: the scale, the
// distances, the levels, and which error ends a count.
#include "engine/detail/exact.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "support/program_set.h"

namespace engine {
namespace {

using Series = std::vector<double>;
using Kind = MathError::Kind;

std::uint64_t bits_of(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

TEST(DistanceEpsilon, IsTheWidenedBinary32Constant) {
  EXPECT_EQ(bits_of(static_cast<double>(engine::kDistanceEpsilon)),
            0x3E45798EE0000000u);
}

TEST(Grid, BinWidthIsTwiceTheLogarithmOfTheBinary32Ratio) {
  const auto ratio = static_cast<float>(
      powl(static_cast<long double>(2.0f), static_cast<long double>(-0.125f)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(ratio), 0x3F6AC0C7u);
  EXPECT_EQ(kBinWidth,
            (fabs(log(extended::Extended(ratio))) * extended::Extended(2.0f))
                .to_double());
}

// The edges are where the exact level changes: a pair just below an edge
// (relative to zmax) is at that level, just above at the next.
TEST(Grid, UpperEdgesAreTheLevelSteps) {
  const std::array<double, kLevelCount> edges = level_upper_edges();
  EXPECT_TRUE(std::isinf(edges[kLevelCount - 1]));
  const double zmax = 1.0e12;  // eps negligible against the distances
  const extended::Extended log_zmax = log(extended::Extended(zmax));
  for (std::int32_t l = 1; l < kLevelCount; ++l) {
    SCOPED_TRACE(l);
    const double edge = edges[static_cast<std::size_t>(l - 1)];
    const double squared = edge * edge * zmax;
    EXPECT_EQ(detail::exact_level(squared * (1 - 1e-9), log_zmax), l);
    EXPECT_EQ(detail::exact_level(squared * (1 + 1e-9), log_zmax), l + 1);
  }
  EXPECT_EQ(edges[kMiddleLevel - 2], std::exp(kBinWidth * -0.5 / 2.0));
}

// The interactive program's dimension: vectors 1 .. nj, nj = np - dim * lag,
// the scale from vectors 1 .. nj - 1.
struct DimensionOutcome {
  std::optional<double> zmax;  // unset when find_zmax failed
  Counts row{};
  std::optional<Kind> error;
};

using Counter = Counts (*)(const PairSet&);

Counts by_reference(const PairSet& set) {
  Counts counts{};
  std::vector<double> dist;
  detail::count_tile_reference(set, {0, set.vectors, 0, set.vectors}, dist,
                               counts);
  return counts;
}
Counts one_thread(const PairSet& set) {
  Options options;
  options.threads = 1;
  return count_pairs(set, options);
}
Counts portable(const PairSet& set) {
  Options options;
  options.path = Path::portable;
  return count_pairs(set, options);
}
Counts seven_threads(const PairSet& set) {
  Options options;
  options.threads = 7;
  return count_pairs(set, options);
}
// Two uneven tiles of the triangle.
Counts two_tiles(const PairSet& set) {
  const std::int64_t cut = set.vectors / 3;
  Counts a = count_tile(set, {0, cut, 0, set.vectors});
  const Counts b = count_tile(set, {cut, set.vectors, 0, set.vectors});
  for (std::size_t l = 0; l < a.size(); ++l) a[l] += b[l];
  return a;
}

DimensionOutcome run_dimension(const Series& x, std::int32_t lag,
                               std::int32_t dim, Counter counter) {
  DimensionOutcome outcome;
  try {
    const PairSet set = program_set(x, lag, dim);
    outcome.zmax = set.zmax;
    outcome.row = counter(set);
  } catch (const MathError& error) {
    outcome.error = error.kind();
  }
  return outcome;
}

struct HistogramCase {
  const char* name;
  std::vector<double> series;
  std::int32_t lag;
  std::int32_t dim;
  double zmax;
  std::vector<std::pair<std::int32_t, std::int64_t>> counts;  // level, count
  std::optional<Kind> error;
};

const std::vector<HistogramCase>& histogram_cases() {
  static const std::vector<HistogramCase> cases = {
      // name                series                     lag dim zmax
      {"ramp dim 1",
       {1, 2, 3, 4, 5},
       1,
       1,
       9.0,
       {{62, 3}, {70, 2}, {75, 1}},
       std::nullopt},
      {"ramp dim 2",
       {1, 2, 3, 4, 5},
       1,
       2,
       13.0,
       {{64, 2}, {72, 1}},
       std::nullopt},
      {"unscanned spike",
       {1, 1, 100, 5},
       1,
       1,
       1.0,
       {{1, 1}, {100, 2}},
       std::nullopt},
      {"constant", {2, 2, 2}, 1, 1, 4.0, {{1, 1}}, std::nullopt},
      {"zero zmax", {0, 5, 7}, 1, 1, 0.0, {}, Kind::log_of_zero},
      {"one vector, zeros", {0, 0, 0}, 2, 1, 0.0, {}, std::nullopt},
      {"no vector, zeros", {0, 0}, 1, 2, 0.0, {}, std::nullopt},
      {"empty series", {}, 3, 2, 0.0, {}, std::nullopt},
      // 1.0E200 squared does not fit binary64; that store comes before the
      // logarithm of the zero zmax.
      {"overflow before log", {0, 1.0E200, 5}, 1, 1, 0.0, {}, Kind::overflow},
      {"distance overflow", {1, 1.0E155, 0.5}, 1, 1, 1.0, {}, Kind::overflow},
      // Each square fits binary64, their sum does not (second store).
      {"distance sum overflow",
       {0, 1.2E154, 1, -1.2E154, 0, 0},
       2,
       2,
       1.0,
       {},
       Kind::overflow},
      // 2.0E19 squared is beyond the binary32 range of the accumulator.
      {"norm overflow", {2.0E19, 0, 0}, 1, 1, 0.0, {}, Kind::overflow},
      {"norm sum overflow",
       {1.5E19, 1.5E19, 0, 0},
       1,
       2,
       0.0,
       {},
       Kind::overflow},
      // The unscanned vector nj may be as large as binary64 allows.
      {"unscanned huge norm", {1, 1.0E100}, 1, 1, 0.0, {}, std::nullopt},
  };
  return cases;
}

TEST(CountPairs, ExamplesOnEveryWay) {
  const std::pair<const char*, Counter> counters[] = {
      {"reference", by_reference}, {"one thread", one_thread},
      {"portable", portable},      {"seven threads", seven_threads},
      {"two tiles", two_tiles},
  };
  for (const auto& [counter_name, counter] : counters) {
    for (const HistogramCase& c : histogram_cases()) {
      SCOPED_TRACE(testing::Message() << counter_name << ": " << c.name);
      const DimensionOutcome outcome =
          run_dimension(c.series, c.lag, c.dim, counter);
      EXPECT_EQ(outcome.error, c.error);
      if (!outcome.zmax) continue;  // the squared norm overflowed
      EXPECT_EQ(*outcome.zmax, c.zmax);
      if (c.error) continue;
      Counts expected{};
      for (const auto& [level, count] : c.counts) {
        expected[static_cast<std::size_t>(level - 1)] = count;
      }
      EXPECT_EQ(outcome.row, expected);
    }
  }
}

TEST(FindZmax, AccumulatesInBinary32) {
  // 0.1 squared rounded to binary32, then 0.2 squared added and rounded again.
  const float expected = static_cast<float>(
      static_cast<long double>(static_cast<float>(0.1L * 0.1L)) +
      static_cast<long double>(0.2) * 0.2L);
  const Series x = {0.1, 0.2, 0.0};
  EXPECT_EQ(find_zmax(x, 1, 2, 0), 0.0);  // nothing scanned
  EXPECT_EQ(find_zmax(x, 1, 2, 1), static_cast<double>(expected));
}

TEST(FindZmax, LargestNormBelowTheBinary32Limit) {
  // 1.8E19 squared is 3.24E38, still below the largest binary32 value.
  EXPECT_EQ(find_zmax(Series{1.8E19, 0, 0}, 1, 1, 2),
            static_cast<double>(static_cast<float>(1.8E19L * 1.8E19L)));
}

TEST(FindZmax, TinyValuesSquareToZero) {
  // 2^-76 squared is 2^-152, below the smallest binary32 subnormal.
  const double tiny = 0x1p-76;
  const DimensionOutcome outcome =
      run_dimension({tiny, tiny, tiny, 1.0}, 1, 1, by_reference);
  ASSERT_TRUE(outcome.zmax);
  EXPECT_EQ(*outcome.zmax, 0.0);
  EXPECT_EQ(outcome.error, Kind::log_of_zero);
}

TEST(FindZmax, LagSelectsComponents) {
  // lag 2, dim 2: vector i is (x(i), x(i+2)); one vector scanned.
  EXPECT_EQ(find_zmax(Series{1, 9, 2, 9, 9, 9}, 2, 2, 1), 5.0);
}

// All the scales at once are each dimension's own: maps and noise, lags,
// a first dimension above 1, vectors scanned in any order, sums that
// overflow binary32 from one dimension on, a NaN.
TEST(FindZmax, AllDimensionsInOnePass) {
  Series henon_x(700);
  double a = 0.1;
  double b = 0.0;
  for (double& v : henon_x) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    v = a;
  }
  Series spread = henon_x;  // magnitudes from 1e-30 to 1e15
  for (std::size_t i = 0; i < spread.size(); ++i) {
    spread[i] *= std::pow(10.0, static_cast<double>(i % 46) - 30.0);
  }
  Series big = henon_x;
  big[300] = 1.5e19;  // squares to 2.25e38: two of them overflow binary32
  big[302] = 1.5e19;
  Series peak = henon_x;  // the largest norm just past two scans
  peak[5] = 50.0;
  Series not_a_number = henon_x;
  not_a_number[650] = std::nan("");
  // Long enough to be scanned in pieces on the threads: the largest norm
  // and the overflow in a later piece than the first.
  Series long_x(9000);
  for (std::size_t i = 0; i < long_x.size(); ++i) {
    long_x[i] = henon_x[i % henon_x.size()];
  }
  long_x[6100] = 40.0;
  Series long_big = long_x;
  long_big[8000] = 1.5e19;
  long_big[8002] = 1.5e19;
  struct Case {
    const char* name;
    const Series* x;
    std::int64_t lag;
    std::int32_t dim1;
    std::vector<std::int64_t> scanned;
  };
  const auto corrsum_scans = [](std::int64_t n, std::int64_t lag,
                                std::int32_t dim1, std::int32_t dim2) {
    std::vector<std::int64_t> scanned;
    for (std::int32_t dim = dim1; dim <= dim2; ++dim) {
      scanned.push_back(std::max<std::int64_t>(n - dim * lag - 1, 0));
    }
    return scanned;
  };
  const Case cases[] = {
      {"henon 1..10", &henon_x, 1, 1, corrsum_scans(700, 1, 1, 10)},
      {"henon lag 7, 3..9", &henon_x, 7, 3, corrsum_scans(700, 7, 3, 9)},
      {"lag 0", &henon_x, 0, 1, {699, 699, 699}},
      {"spread 1..32", &spread, 1, 1, corrsum_scans(700, 1, 1, 32)},
      {"in any order", &spread, 2, 2, {5, 400, 0, 650, 100}},
      {"a peak past the scans", &peak, 1, 1, {5, 400, 3}},
      {"big, lag 2", &big, 2, 1, corrsum_scans(700, 2, 1, 10)},
      {"big, not scanned", &big, 2, 1, {290, 290, 290}},
      {"nan", &not_a_number, 1, 1, corrsum_scans(700, 1, 1, 10)},
      {"lag 40, the last dims empty", &henon_x, 40, 1,
       corrsum_scans(700, 40, 1, 20)},
      {"long, in pieces", &long_x, 1, 1, corrsum_scans(9000, 1, 1, 10)},
      {"long big, lag 2", &long_big, 2, 1, corrsum_scans(9000, 2, 1, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::optional<double>> all =
        find_zmax_dims(*c.x, c.lag, c.dim1, c.scanned);
    ASSERT_EQ(all.size(), c.scanned.size());
    int failures = 0;
    for (std::size_t d = 0; d < all.size(); ++d) {
      const std::int32_t dim = c.dim1 + static_cast<std::int32_t>(d);
      SCOPED_TRACE(dim);
      std::optional<double> own;
      try {
        own = find_zmax(*c.x, c.lag, dim, c.scanned[d]);
      } catch (const MathError& error) {
        EXPECT_EQ(error.kind(), Kind::overflow);
        ++failures;
      }
      EXPECT_EQ(all[d], own);
    }
    const std::string name = c.name;
    EXPECT_EQ(failures > 0, name == "big, lag 2" || name == "nan" ||
                                name == "long big, lag 2");
  }
  // The checks of find_zmax, for any of the dimensions.
  EXPECT_THROW(
      find_zmax_dims(henon_x, 1, 1, std::vector<std::int64_t>{10, 700}),
      ArgumentError);
  EXPECT_THROW(find_zmax_dims(henon_x, 1, 0, std::vector<std::int64_t>{10}),
               ArgumentError);
  EXPECT_TRUE(find_zmax_dims(henon_x, 1, 1, {}).empty());
}

TEST(ExactDistance, ExtendedPrecisionDifference) {
  // The difference is exact in extended precision but not in binary64, where
  // the squared distance would come out one unit higher (0x1.210000000001ap-4).
  const Series x = {-0x1.748p-51, 0x1.1p-2};
  PairSet set;
  set.x = x;
  set.vectors = 2;
  EXPECT_EQ(detail::exact_squared_distance(set, 0, 1), 0x1.2100000000019p-4);
}

TEST(ExactDistance, MaxNormTakesTheLargestSquare) {
  const Series x = {0, 3, 1, -1, 10};
  PairSet set;
  set.x = x;
  set.dim = 3;
  set.vectors = 3;
  set.norm = Norm::max;
  // (0, 3, 1) and (1, -1, 10): squares 1, 16, 81.
  EXPECT_EQ(detail::exact_squared_distance(set, 0, 2), 81.0);
  set.norm = Norm::euclidean;
  EXPECT_EQ(detail::exact_squared_distance(set, 0, 2), 98.0);
  // A square beyond binary64, or a NaN one (infinite values), overflows in
  // either norm, even where a larger square follows.
  const Series huge = {0, 1e200, std::numeric_limits<double>::infinity(), 0};
  set.x = huge;
  set.dim = 1;
  set.vectors = 4;
  for (const Norm norm : {Norm::euclidean, Norm::max}) {
    set.norm = norm;
    EXPECT_THROW(detail::exact_squared_distance(set, 0, 1), MathError);
    EXPECT_THROW(detail::exact_squared_distance(set, 2, 3), MathError);
    EXPECT_EQ(detail::exact_squared_distance(set, 0, 3), 0.0);
  }
}

}  // namespace
}  // namespace engine
