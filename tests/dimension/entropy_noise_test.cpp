// K2 and the noise level on counts built to a known answer, and the
// distribution function the noise model rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/scale.h"
#include "estimate/entropy.h"
#include "estimate/estimate.h"
#include "estimate/noise.h"
#include "estimate/results_reader.h"

namespace estimate {
namespace {

TEST(NoncentralChi2, MatchesReferenceValues) {
  // Reference values from an independent implementation (series to full
  // precision), including the tails the model needs and the normal
  // approximation beyond rho = 30.
  struct Case {
    double x, k, lambda, p, tolerance;
  };
  const Case cases[] = {
      {1.0, 2.0, 0.0, 0.3934693402873665, 1e-13},
      {5.0, 3.0, 2.0, 0.5934051800831555, 1e-12},
      {0.5, 1.0, 0.25, 0.46834125500792745, 1e-12},
      {50.0, 4.0, 100.0, 0.0009453172703584777, 1e-15},
      {0.01, 10.0, 1.0, 1.573595160192715e-14, 1e-21},
      {1e-4, 6.0, 16.0, 6.989241553507317e-18, 1e-23},
      {1000.0, 2.0, 900.0, 0.9459225900524606, 2e-3},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(detail::noncentral_chi2_cdf(c.x, c.k, c.lambda), c.p,
                c.tolerance)
        << c.x << " " << c.k << " " << c.lambda;
  }
}

// Counts whose correlation sums are C_m(r) = min(1, (r / 2)^d e^(-m lag k))
// at the boundaries, every dimension at the same scale.
ResultsFile power_law_file(double d, double k, int lag, double pairs) {
  ResultsFile file;
  file.kind = InputKind::kCountJson;
  file.lag = lag;
  file.dim1 = 1;
  file.dim2 = 6;
  file.values = 100000;
  for (int m = 1; m <= 6; ++m) {
    DimensionCounts row;
    row.dimension = m;
    row.zmax = 1.0;
    row.vectors = 100000;
    double before = 0.0;
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double r = std::exp(boundary_log_r(l));
      const double c =
          std::min(1.0, std::pow(r / 2.0, d) * std::exp(-m * lag * k));
      const double below = std::round(c * pairs);
      row.counts[static_cast<std::size_t>(l - 1)] =
          static_cast<std::int64_t>(below - before);
      before = below;
    }
    row.counts[kLevelCount - 1] = static_cast<std::int64_t>(pairs - before);
    file.dimensions.push_back(row);
  }
  return file;
}

TEST(CorrelationEntropy, RecoversTheRateInItsUnit) {
  const ResultsFile file = power_law_file(1.5, 0.4, 2, 1e12);
  const Analysis a = analyse(file, {});
  ASSERT_TRUE(a.estimate.value) << a.estimate.reason;
  const EntropyEstimate per_step = correlation_entropy(file, a, std::nullopt);
  ASSERT_TRUE(per_step.value) << per_step.reason;
  EXPECT_NEAR(*per_step.value, 0.4, 1e-3);
  EXPECT_LE(per_step.lo, 0.4);
  EXPECT_GE(per_step.hi, 0.4);
  EXPECT_EQ(per_step.dim_hi, std::min(a.estimate.dim_hi, 5));
  const EntropyEstimate per_time = correlation_entropy(file, a, 0.5);
  ASSERT_TRUE(per_time.value);
  EXPECT_NEAR(*per_time.value, 0.8, 2e-3);
  const auto json = entropy_json(per_time);
  EXPECT_EQ(json["unit"], "per time unit");
  EXPECT_NEAR(json["value"].get<double>(), 0.8, 2e-3);
  EXPECT_TRUE(json["reason"].is_null());
}

TEST(CorrelationEntropy, SaysWhyThereIsNone) {
  ResultsFile file = power_law_file(1.5, 0.4, 1, 1e12);
  {
    ResultsFile results = file;  // a results file: no scale per dimension
    results.kind = InputKind::kResults;
    for (DimensionCounts& d : results.dimensions) d.zmax.reset();
    const EntropyEstimate k2 =
        correlation_entropy(results, analyse(results, {}), std::nullopt);
    EXPECT_FALSE(k2.value);
    EXPECT_NE(k2.reason.find("scale"), std::string::npos) << k2.reason;
  }
  {
    ResultsFile no_lag = file;
    no_lag.lag.reset();
    const EntropyEstimate k2 =
        correlation_entropy(no_lag, analyse(no_lag, {}), std::nullopt);
    EXPECT_FALSE(k2.value);
    EXPECT_NE(k2.reason.find("lag"), std::string::npos) << k2.reason;
  }
  {
    EstimateOptions last_only;  // the one saturated dimension has no next
    last_only.dims = {{6, 6}};
    const EntropyEstimate k2 =
        correlation_entropy(file, analyse(file, last_only), std::nullopt);
    EXPECT_FALSE(k2.value);
    EXPECT_NE(k2.reason.find("dimension 7"), std::string::npos) << k2.reason;
  }
}

TEST(NoiseLevel, NotDetectableOnAPowerLaw) {
  const ResultsFile file = power_law_file(1.5, 0.4, 1, 1e12);
  Analysis a = analyse(file, {});
  const NoiseEstimate noise = noise_level(file, a);
  EXPECT_FALSE(noise.level);
  EXPECT_NE(noise.reason.find("not detectable"), std::string::npos)
      << noise.reason;
  const std::string before = a.estimate.reason;
  explain_with_noise(a, noise);
  EXPECT_EQ(a.estimate.reason, before);
}

TEST(NoiseLevel, OnlyForTheEuclideanNorm) {
  ResultsFile file = power_law_file(1.5, 0.4, 1, 1e12);
  file.norm = "max";
  const NoiseEstimate noise = noise_level(file, analyse(file, {}));
  EXPECT_FALSE(noise.level);
  EXPECT_NE(noise.reason.find("Euclidean"), std::string::npos);
}

// Hénon's x with Gaussian noise of `level` times its standard deviation
// (Box-Muller on a fixed generator, so every platform draws the same).
std::vector<double> noisy_henon(std::size_t n, double level) {
  std::vector<double> x;
  double a = 0.1, b = 0.1;
  for (std::size_t i = 0; i < n + 1000; ++i) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    if (i >= 1000) x.push_back(a);
  }
  const double sd = values_sd(x);
  std::mt19937_64 draw(7);
  const double kTwoPi = 6.283185307179586;
  for (double& v : x) {
    const double u1 = (static_cast<double>(draw() >> 11) + 1.0) * 0x1p-53;
    const double u2 = static_cast<double>(draw() >> 11) * 0x1p-53;
    v += level * sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
  }
  return x;
}

// Dimensions 1 to 10 of x at lag 1, every pair, or below the bound level
// with the values' standard deviation recorded as corrsum-count does.
ResultsFile counted(const std::vector<double>& x, std::int32_t below) {
  ResultsFile file;
  file.kind = InputKind::kCountJson;
  file.lag = 1;
  file.values = static_cast<std::int64_t>(x.size());
  const engine::CountRule rule =
      engine::centred_rule(x, engine::Norm::euclidean);
  for (std::int32_t m = 1; m <= 10; ++m) {
    engine::PairSet set;
    set.x = x;
    set.dim = m;
    set.vectors = rule.vectors(file.values.value(), 1, m);
    set.zmax = rule.scale(x, 1, m, set.vectors);
    DimensionCounts row;
    row.dimension = m;
    row.vectors = set.vectors;
    row.zmax = set.zmax;
    if (below == 0) {
      const engine::Counts c = engine::count_pairs(set);
      std::copy(c.begin(), c.end(), row.counts.begin());
    } else {
      const engine::BelowCounts c = engine::count_pairs_below(set, below);
      std::copy(c.counts.begin(), c.counts.end(), row.counts.begin());
      row.above = c.above;
    }
    file.dimensions.push_back(row);
  }
  file.dim1 = 1;
  file.dim2 = 10;
  if (below > 0) {
    file.below = below;
    file.sd = values_sd(x);
  }
  return file;
}

std::int32_t level_below(double ratio) {
  return engine::level_below_ratio(ratio);
}

// The same noisy series counted every pair and below a bound: where the
// bound leaves the scales the noise bends C at, the two estimates agree
// (the unit comes from the counts in one, from the recorded standard
// deviation in the other); where it does not, the report says the bound
// hides the noise instead of a level far off.
TEST(NoiseLevel, BelowABoundAsFromEveryPair) {
  struct Case {
    double noise;
    double bound;  // r / rmax
    bool seen;     // the bound leaves the noise's bend
  };
  const Case cases[] = {
      {0.02, 0.1, true}, {0.02, 0.3, true},   {0.05, 0.1, true},
      {0.05, 0.3, true}, {0.05, 0.02, false},
  };
  for (const double level : {0.02, 0.05}) {
    const std::vector<double> x = noisy_henon(5000, level);
    const ResultsFile all = counted(x, 0);
    const NoiseEstimate every = noise_level(all, analyse(all, {}));
    ASSERT_TRUE(every.level) << every.reason;
    EXPECT_EQ(every.cap, 0.0);
    for (const Case& c : cases) {
      if (c.noise != level) continue;
      SCOPED_TRACE(testing::Message() << level << " below " << c.bound);
      const ResultsFile bounded = counted(x, level_below(c.bound));
      const NoiseEstimate noise = noise_level(bounded, analyse(bounded, {}));
      if (c.seen) {
        ASSERT_TRUE(noise.level) << noise.reason;
        EXPECT_NEAR(*noise.level, *every.level, 0.15 * *every.level);
        EXPECT_NEAR(*noise.level, level, 0.25 * level);
        EXPECT_GT(noise.cap, 2.0 * level);
      } else {
        EXPECT_FALSE(noise.level);
        EXPECT_GT(noise.cap, 0.0);
        EXPECT_LT(noise.cap, level);
        EXPECT_NE(noise.reason.find("above the bound"), std::string::npos)
            << noise.reason;
      }
    }
  }
}

// Without the recorded standard deviation (a file of an earlier version)
// bounded counts give no level rather than one in a wrong unit; clean data
// below a bound is not detectable with both limits named.
TEST(NoiseLevel, BelowABoundStatesItsLimits) {
  const std::vector<double> x = noisy_henon(3000, 0.0);
  ResultsFile file = counted(x, level_below(0.1));
  const NoiseEstimate clean = noise_level(file, analyse(file, {}));
  EXPECT_FALSE(clean.level);
  EXPECT_GT(clean.bound, 0.0);
  EXPECT_GT(clean.cap, clean.bound);
  EXPECT_NE(clean.reason.find("not detectable (below about"), std::string::npos)
      << clean.reason;
  EXPECT_NE(clean.reason.find("bound r/rmax 0.101"), std::string::npos)
      << clean.reason;
  // K2 reads C_m against C_m+1 within D2's range, which ends at the bound.
  const ResultsFile all = counted(x, 0);
  const Analysis every = analyse(all, {});
  const Analysis below = analyse(file, {});
  const EntropyEstimate k2_all = correlation_entropy(all, every, std::nullopt);
  const EntropyEstimate k2 = correlation_entropy(file, below, std::nullopt);
  ASSERT_TRUE(k2_all.value && k2.value) << k2_all.reason << k2.reason;
  EXPECT_LE(k2.level_hi, *file.below - 1);
  EXPECT_NEAR(*k2.value, *k2_all.value, 0.02);
  const nlohmann::ordered_json member = noise_json(clean);
  EXPECT_DOUBLE_EQ(member["cap"].get<double>(), clean.cap);
  file.sd.reset();
  const NoiseEstimate unknown = noise_level(file, analyse(file, {}));
  EXPECT_FALSE(unknown.level);
  EXPECT_TRUE(unknown.per_dimension.empty());
  EXPECT_NE(unknown.reason.find("standard deviation"), std::string::npos);
}

TEST(NoiseLevel, StandardDeviationOfTheValues) {
  const std::vector<double> x{1.0, 2.0, 3.0, 4.0};
  EXPECT_DOUBLE_EQ(values_sd(x), std::sqrt(1.25));
  EXPECT_EQ(values_sd(std::vector<double>{}), 0.0);
  EXPECT_EQ(values_sd(std::vector<double>{5.0, 5.0}), 0.0);
}

}  // namespace
}  // namespace estimate
