// K2 and the noise level on counts built to a known answer, and the
// distribution function the noise model rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace estimate
