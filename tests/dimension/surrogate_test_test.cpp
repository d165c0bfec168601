// corrsum-d2's surrogate test on small hand-made count files: the statistic
// at its edges (C = 0 at the foot or the top of the range), where the range
// and dimensions come from, and a test that cannot be made.
#include "estimate/surrogate_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace estimate {
namespace {

// Counts of dimension m whose C at boundary l is exactly (share of pairs in
// levels 1..l): `below[l]` pairs under boundary l, the rest in level 100.
DimensionCounts counts_with(int m,
                            const std::vector<std::pair<int, double>>& at,
                            double pairs) {
  DimensionCounts d;
  d.dimension = m;
  std::int64_t placed = 0;
  for (const auto& [level, below] : at) {
    const std::int64_t whole = std::llround(below);
    d.counts[static_cast<std::size_t>(level - 1)] = whole - placed;
    placed = whole;
  }
  d.counts[kLevelCount - 1] = std::llround(pairs) - placed;
  return d;
}

// A power law C = (r / r(hi))^slope at the boundaries lo and hi of the
// default range, in dimensions 1..4.
std::vector<DimensionCounts> power_law(double slope) {
  const int lo = kDefaultSlopeLevelLo;
  const int hi = kDefaultSlopeLevelHi;
  // Whole counts: enough pairs that rounding moves no slope by 1e-9.
  const double pairs = 1e15;
  const double ratio =
      std::exp(slope * (boundary_log_r(lo) - boundary_log_r(hi)));
  std::vector<DimensionCounts> out;
  for (int m = 1; m <= 4; ++m) {
    out.push_back(
        counts_with(m, {{lo, pairs * 0.5 * ratio}, {hi, pairs * 0.5}}, pairs));
  }
  return out;
}

std::vector<CorrelationSums> sums_of(const std::vector<DimensionCounts>& d) {
  std::vector<CorrelationSums> out;
  for (const DimensionCounts& c : d) out.push_back(correlation_sums(c));
  return out;
}

TEST(MeanLocalSlope, PowerLawAndTheEdgesOfC) {
  const int lo = kDefaultSlopeLevelLo;
  const int hi = kDefaultSlopeLevelHi;
  EXPECT_NEAR(mean_local_slope(sums_of(power_law(2.5)), lo, hi, 2, 4), 2.5,
              1e-9);
  // No pair below the foot: C rises from 0, slope +inf (against the data in
  // a lower test); none below the top either: no value (a tie).
  std::vector<DimensionCounts> d = power_law(2.0);
  d[2] = counts_with(3, {{hi, 5e5}}, 1e6);
  EXPECT_EQ(mean_local_slope(sums_of(d), lo, hi, 2, 4),
            std::numeric_limits<double>::infinity());
  d[2] = counts_with(3, {}, 1e6);
  EXPECT_TRUE(std::isnan(mean_local_slope(sums_of(d), lo, hi, 2, 4)));
  // Dimension 3 is left out of 1..2: the value is that of the others.
  EXPECT_NEAR(mean_local_slope(sums_of(d), lo, hi, 1, 2), 2.0, 1e-9);
  EXPECT_TRUE(std::isnan(mean_local_slope(sums_of(d), lo, hi, 7, 9)));
}

ResultsFile file_with(const std::vector<DimensionCounts>& data,
                      const std::vector<std::vector<DimensionCounts>>& series) {
  ResultsFile f;
  f.kind = InputKind::kCountJson;
  f.dimensions = data;
  SurrogateSeries s;
  s.method = "iaaft";
  s.count = static_cast<std::int64_t>(series.size());
  s.seed = 5;
  s.series = series;
  f.surrogates = s;
  return f;
}

TEST(SurrogateTest, DefaultRangeRanksAndSentence) {
  // Noise: no estimate, so the default range and dimensions 2 to 4. The
  // data's slope 1.5 is below 19 surrogates' 2.0 .. 2.9: rank 1, rejected.
  std::vector<std::vector<DimensionCounts>> series;
  for (int k = 0; k < 19; ++k) series.push_back(power_law(2.0 + 0.05 * k));
  const ResultsFile f = file_with(power_law(1.5), series);
  Analysis a;
  a.sums = sums_of(f.dimensions);
  const SurrogateTest t = surrogate_test(f, a, surrogates::Side::lower);
  EXPECT_EQ(t.statistic, Statistic::kDefaultRange);
  EXPECT_EQ(t.dim_lo, kDefaultSlopeDimLo);
  EXPECT_EQ(t.dim_hi, kDefaultSlopeDimHi);
  EXPECT_NEAR(t.data, 1.5, 1e-9);
  EXPECT_EQ(t.test.rank, 1);
  EXPECT_TRUE(t.test.rejected);
  EXPECT_EQ(t.slopes.size(), 19u * 3u);  // dimensions 2 to 4 of each
  const std::string s = format_surrogate_test(t);
  EXPECT_NE(s.find("no scaling range in the data"), std::string::npos) << s;
  EXPECT_NE(s.find("rank 1 of 20, one-sided p = 0.05: rejected"),
            std::string::npos)
      << s;
  // Two-sided with 19: it cannot reject, and the sentence says why.
  const SurrogateTest two = surrogate_test(f, a, surrogates::Side::two_sided);
  EXPECT_FALSE(two.test.rejected);
  EXPECT_NE(format_surrogate_test(two).find("fewer than 39"),
            std::string::npos);
}

TEST(SurrogateTest, ARangeGivenWithoutAnEstimateIsTheRangeOfTheTest) {
  const ResultsFile f = file_with(power_law(1.5), {power_law(2.0)});
  Analysis a;
  a.sums = sums_of(f.dimensions);
  const double r_lo = std::exp(boundary_log_r(40));
  const double r_hi = std::exp(boundary_log_r(kDefaultSlopeLevelHi));
  const SurrogateTest t =
      surrogate_test(f, a, surrogates::Side::lower, {{r_lo, r_hi}});
  EXPECT_EQ(t.statistic, Statistic::kGivenRange);
  EXPECT_EQ(t.level_lo, 40);
  EXPECT_EQ(t.level_hi, kDefaultSlopeLevelHi);
  EXPECT_NE(format_surrogate_test(t).find("no estimate over the range given"),
            std::string::npos);
  // A range with fewer than two boundaries: the default one.
  const SurrogateTest d =
      surrogate_test(f, a, surrogates::Side::lower, {{r_lo, r_lo * 1.01}});
  EXPECT_EQ(d.statistic, Statistic::kDefaultRange);
}

TEST(SurrogateTest, TheDataWithoutAValueMakesNoTest) {
  std::vector<DimensionCounts> data = power_law(2.0);
  data[1] = counts_with(2, {}, 1e6);  // no pair below the top in dimension 2
  const ResultsFile f = file_with(data, {power_law(2.0)});
  Analysis a;
  a.sums = sums_of(f.dimensions);
  const SurrogateTest t = surrogate_test(f, a, surrogates::Side::lower);
  EXPECT_FALSE(t.reason.empty());
  EXPECT_TRUE(surrogate_test_json(t)["rejected"].is_null());
}

TEST(SurrogateTest, OneDimensionOnlyStillHasARange) {
  // A file of dimension 1 alone: the test uses it instead of 2 to 4.
  const ResultsFile f = file_with({power_law(1.0)[0]}, {{power_law(1.0)[0]}});
  Analysis a;
  a.sums = sums_of(f.dimensions);
  const SurrogateTest t = surrogate_test(f, a, surrogates::Side::lower);
  EXPECT_EQ(t.dim_lo, 1);
  EXPECT_EQ(t.dim_hi, 1);
  EXPECT_TRUE(t.reason.empty());
}

// The default dimensions that the surrogate and stationarity tests share.
TEST(DefaultSlopeDims, TheDefaultsAmongTheFilesOwn) {
  struct Case {
    int first;  // the file's dimensions first .. last; 0: none
    int last;
    std::pair<int, int> dims;
  };
  const Case cases[] = {
      // The defaults, or those of them the file holds.
      {1, 10, {2, 4}},
      {3, 5, {3, 4}},
      {1, 2, {2, 2}},
      // No default dimension: as many from the first.
      {1, 1, {1, 1}},
      {6, 9, {6, 8}},
      {6, 6, {6, 6}},
      // No dimensions.
      {0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    ResultsFile f;
    for (int m = c.first; m >= 1 && m <= c.last; ++m) {
      f.dimensions.push_back(DimensionCounts{m, {}, {}, {}, {}});
    }
    EXPECT_EQ(default_slope_dims(f), c.dims) << c.first << " .. " << c.last;
  }
}

}  // namespace
}  // namespace estimate
