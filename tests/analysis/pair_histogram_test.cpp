#include "analysis/pair_histogram.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/detail/pair_histogram_exact.h"

namespace analysis {
namespace {

using Series = std::array<double, kMaxValues>;
using Row = std::array<float, kLevelCount>;
using Kind = MathError::Kind;

constexpr std::array<std::int32_t, kMaxDim> kUnitSteps = {1, 1, 1, 1, 1,
                                                          1, 1, 1, 1, 1};

Series make_series(const std::vector<double>& values) {
  Series x{};
  for (std::size_t i = 0; i < values.size(); ++i) x[i] = values[i];
  return x;
}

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
  EXPECT_EQ(bits_of(grid.bin_width), 0x3FC62E42E4A82223u);
}

TEST(BuildLevels, EachLevelIsTheNextTimesRatio) {
  const LevelGrid grid = build_levels();
  for (std::size_t k = 0; k + 1 < kLevelCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(grid.levels[k],
              grid.levels[k + 1] * static_cast<double>(grid.ratio));
  }
}

TEST(DistanceEpsilon, IsTheWidenedBinary32Constant) {
  EXPECT_EQ(bits_of(static_cast<double>(detail::kDistanceEpsilon)),
            0x3E45798EE0000000u);
}

TEST(PassCount, CountedLoops) {
  struct Row {
    std::int32_t a, b, s, passes;
  };
  const Row rows[] = {
      // a   b   s  passes
      {1, 4, 1, 4},   {1, 0, 1, 0},
      {1, -7, 1, -7},  // no pass: any count below one
      {1, 4, 2, 2},   {1, 5, 2, 3},
      {3, 3, 1, 1},   {1, INT32_MIN + 1, 1, INT32_MIN + 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << row.a << ".." << row.b << " by " << row.s);
    EXPECT_EQ(detail::pass_count(row.a, row.b, row.s), row.passes);
  }
}

// One dimension of a run: find_zmax, then the pairs, on a zeroed row.
struct DimensionOutcome {
  std::optional<ZmaxResult> zmax;  // unset when find_zmax failed
  Row row{};
  std::optional<Kind> error;
};

using Counter = void (*)(const PairInput&, std::span<double, kMaxValues>,
                         std::span<float, kLevelCount>);

DimensionOutcome run_dimension(const Series& x, std::int32_t np,
                               std::int32_t lag, std::int32_t dim,
                               Counter counter) {
  static const LevelGrid grid = build_levels();
  DimensionOutcome outcome;
  std::array<double, kMaxValues> dist{};
  try {
    const ZmaxResult zmax = find_zmax(x, np, lag, kUnitSteps, dim);
    outcome.zmax = zmax;
    counter({x, lag, dim, zmax.nj, zmax.istp, zmax.zmax, grid.bin_width}, dist,
            outcome.row);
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
  std::int32_t nj;
  double zmax;
  std::vector<std::pair<std::int32_t, float>> counts;  // level, count
  std::optional<Kind> error;
};

const std::vector<HistogramCase>& histogram_cases() {
  static const std::vector<HistogramCase> cases = {
      // name                series                     lag dim nj zmax
      {"ramp dim 1",
       {1, 2, 3, 4, 5},
       1,
       1,
       4,
       9.0,
       {{62, 3.0f}, {70, 2.0f}, {75, 1.0f}},
       std::nullopt},
      {"ramp dim 2",
       {1, 2, 3, 4, 5},
       1,
       2,
       3,
       13.0,
       {{64, 2.0f}, {72, 1.0f}},
       std::nullopt},
      {"unscanned spike",
       {1, 1, 100, 5},
       1,
       1,
       3,
       1.0,
       {{1, 1.0f}, {100, 2.0f}},
       std::nullopt},
      {"constant", {2, 2, 2}, 1, 1, 2, 4.0, {{1, 1.0f}}, std::nullopt},
      {"zero zmax", {0, 5, 7}, 1, 1, 2, 0.0, {}, Kind::log_of_zero},
      {"one vector, zeros", {0, 0, 0}, 2, 1, 1, 0.0, {}, std::nullopt},
      {"no vector, zeros", {0, 0}, 1, 2, 0, 0.0, {}, std::nullopt},
      {"empty series", {}, 3, 2, -6, 0.0, {}, std::nullopt},
      // 1.0E200 squared does not fit binary64; that store comes before the
      // logarithm of the zero zmax.
      {"overflow before log",
       {0, 1.0E200, 5},
       1,
       1,
       2,
       0.0,
       {},
       Kind::overflow},
      {"distance overflow",
       {1, 1.0E155, 0.5},
       1,
       1,
       2,
       1.0,
       {},
       Kind::overflow},
      // Each square fits binary64, their sum does not (second store).
      {"distance sum overflow",
       {0, 1.2E154, 1, -1.2E154, 0, 0},
       2,
       2,
       2,
       1.0,
       {},
       Kind::overflow},
      // 2.0E19 squared is beyond the binary32 range of the accumulator.
      {"norm overflow", {2.0E19, 0, 0}, 1, 1, 2, 0.0, {}, Kind::overflow},
      {"norm sum overflow",
       {1.5E19, 1.5E19, 0, 0},
       1,
       2,
       2,
       0.0,
       {},
       Kind::overflow},
      // The unscanned vector nj may be as large as binary64 allows.
      {"unscanned huge norm", {1, 1.0E100}, 1, 1, 1, 0.0, {}, std::nullopt},
  };
  return cases;
}

void check_histogram_cases(Counter counter) {
  for (const HistogramCase& c : histogram_cases()) {
    SCOPED_TRACE(c.name);
    const DimensionOutcome outcome = run_dimension(
        make_series(c.series), static_cast<std::int32_t>(c.series.size()),
        c.lag, c.dim, counter);
    EXPECT_EQ(outcome.error, c.error);
    if (!outcome.zmax) continue;  // the squared norm overflowed
    EXPECT_EQ(outcome.zmax->nj, c.nj);
    EXPECT_EQ(outcome.zmax->istp, 1);
    EXPECT_EQ(outcome.zmax->zmax, c.zmax);
    if (c.error) continue;
    Row expected{};
    for (const auto& [level, count] : c.counts) {
      expected[static_cast<std::size_t>(level - 1)] = count;
    }
    EXPECT_EQ(outcome.row, expected);
  }
}

TEST(CountPairsReference, Examples) {
  check_histogram_cases(count_pairs_reference);
}

TEST(CountPairs, Examples) { check_histogram_cases(count_pairs); }

TEST(FindZmax, AccumulatesInBinary32) {
  // 0.1 squared rounded to binary32, then 0.2 squared added and rounded again.
  const Series x = make_series({0.1, 0.2, 0.0});
  const ZmaxResult result = find_zmax(x, 3, 1, kUnitSteps, 2);
  const float expected = static_cast<float>(
      static_cast<long double>(static_cast<float>(0.1L * 0.1L)) +
      static_cast<long double>(0.2) * 0.2L);
  EXPECT_EQ(result.nj, 1);
  EXPECT_EQ(result.zmax, 0.0);  // nj = 1: vector 1 is not scanned
  const ZmaxResult two =
      find_zmax(make_series({0.1, 0.2, 0.0, 0.0}), 4, 1, kUnitSteps, 2);
  EXPECT_EQ(two.nj, 2);
  EXPECT_EQ(two.zmax, static_cast<double>(expected));
}

TEST(FindZmax, LargestNormBelowTheBinary32Limit) {
  // 1.8E19 squared is 3.24E38, still below the largest binary32 value.
  const ZmaxResult result =
      find_zmax(make_series({1.8E19, 0, 0}), 3, 1, kUnitSteps, 1);
  EXPECT_EQ(result.zmax,
            static_cast<double>(static_cast<float>(1.8E19L * 1.8E19L)));
}

TEST(FindZmax, TinyValuesSquareToZero) {
  // 2^-76 squared is 2^-152, below the smallest binary32 subnormal.
  const double tiny = 0x1p-76;
  const DimensionOutcome outcome = run_dimension(
      make_series({tiny, tiny, tiny, 1.0}), 4, 1, 1, count_pairs_reference);
  ASSERT_TRUE(outcome.zmax);
  EXPECT_EQ(outcome.zmax->zmax, 0.0);
  EXPECT_EQ(outcome.error, Kind::log_of_zero);
}

TEST(FindZmax, StepsAndLagSelectComponents) {
  std::array<std::int32_t, kMaxDim> steps = kUnitSteps;
  steps[1] = 2;
  // lag 2, dim 2: vector i is (x(i), x(i+2)); nj = 6 - 4 = 2, only vector 1.
  const Series x = make_series({1, 9, 2, 9, 9, 9});
  const ZmaxResult result = find_zmax(x, 6, 2, steps, 2);
  EXPECT_EQ(result.nj, 2);
  EXPECT_EQ(result.istp, 2);
  EXPECT_EQ(result.zmax, 5.0);
}

TEST(CountPairsReference, ExtendedPrecisionDistance) {
  // The difference is exact in extended precision but not in binary64, where
  // the squared distance would come out one unit higher (0x1.210000000001ap-4).
  const Series x = make_series({-0x1.748p-51, 0x1.1p-2});
  EXPECT_EQ(detail::exact_squared_distance(x, 1, 1, 1, 2),
            0x1.2100000000019p-4);
}

TEST(CountPairs, StepOfTwo) {
  // Series 1..5, dim 1, istp 2: nj = 4, reference vectors 1 and 3; vector 1
  // pairs with 3 only ((4 - 1) / 2 = 1 pass), vector 3 with none. zmax = 9.
  std::array<std::int32_t, kMaxDim> steps = kUnitSteps;
  steps[0] = 2;
  const Series x = make_series({1, 2, 3, 4, 5});
  const ZmaxResult zmax = find_zmax(x, 5, 1, steps, 1);
  EXPECT_EQ(zmax.nj, 4);
  EXPECT_EQ(zmax.zmax, 9.0);
  const LevelGrid grid = build_levels();
  for (const Counter counter : {count_pairs_reference, count_pairs}) {
    std::array<double, kMaxValues> dist{};
    Row row{};
    counter({x, 1, 1, zmax.nj, zmax.istp, zmax.zmax, grid.bin_width}, dist,
            row);
    Row expected{};
    expected[69] = 1.0f;  // ln(4/9) / bin_width - 0.5 = -5.18: level 70
    EXPECT_EQ(row, expected);
  }
}

TEST(CountPairsReference, CountsAddToTheRow) {
  const LevelGrid grid = build_levels();
  const Series x = make_series({2, 2, 2});
  std::array<double, kMaxValues> dist{};
  Row row{};
  row[0] = 5.0f;
  count_pairs_reference({x, 1, 1, 2, 1, 4.0, grid.bin_width}, dist, row);
  EXPECT_EQ(row[0], 6.0f);
  EXPECT_EQ(dist[1], 0.0);
}

}  // namespace
}  // namespace analysis
