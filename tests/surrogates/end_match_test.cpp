#include "surrogates/end_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "surrogates/persistence.h"
#include "surrogates/random.h"

namespace surrogates {
namespace {

std::vector<double> walk(std::size_t n, std::uint64_t seed) {
  Rng rng(seed, 0);
  std::vector<double> x(n);
  double v = 0.0;
  for (double& y : x) {
    v += rng.uniform() - 0.5;
    y = v;
  }
  return x;
}

TEST(EndMatch, EdgeCasesAreKeptWhole) {
  const std::vector<std::vector<double>> cases = {
      {}, {1.0}, {1.0, 2.0, 3.0}, {2.0, 2.0, 2.0, 2.0, 2.0}};
  for (const auto& x : cases) {
    SCOPED_TRACE(x.size());
    const Stretch s = end_matched_stretch(x);
    EXPECT_EQ(s.first, 0u);
    EXPECT_EQ(s.length, x.size());
    EXPECT_EQ(s.mismatch(), 0.0);
  }
}

TEST(EndMatch, MatchingEndsKeepTheWholeSeries) {
  // One period of a sine: the ends meet in level and slope.
  std::vector<double> x(200);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / 200.0);
  }
  const Stretch s = end_matched_stretch(x);
  EXPECT_EQ(s.first, 0u);
  EXPECT_EQ(s.length, 200u);
}

TEST(EndMatch, AJumpIsCutAway) {
  // Two periods and a ramp of 40 values tacked on: the best stretch leaves
  // out the ramp, and its ends then match to rounding.
  std::vector<double> x;
  for (int i = 0; i < 400; ++i) x.push_back(std::sin(2.0 * M_PI * i / 200.0));
  for (int i = 0; i < 40; ++i) x.push_back(0.05 * (i + 1));
  const Stretch whole = whole_series(x);
  const Stretch s = end_matched_stretch(x);
  EXPECT_LT(s.mismatch(), whole.mismatch() / 100.0);
  EXPECT_LE(s.first + s.length, 401u);
  EXPECT_GE(s.length, x.size() / 2);
  // The mismatch is what the definition says.
  const Stretch again = end_matched_stretch(x, 0);
  EXPECT_EQ(again.length, x.size());
  EXPECT_DOUBLE_EQ(again.jump, whole.jump);
}

TEST(EndMatch, AConstantPartIsNeverTheStretch) {
  // A constant stretch matches "perfectly" (no spread to compare with): the
  // whole series, whose other values then counted for nothing, and data and
  // surrogates were refused as "a constant series".
  const double next = std::nextafter(1.0, 2.0);
  std::vector<double> flat_then_step(100, 1.0);
  flat_then_step.resize(200, next);
  std::vector<double> zeros_then_spike(199, 0.0);
  zeros_then_spike.push_back(5.0);
  std::vector<double> flat_sine(300, 0.0);
  for (int i = 200; i < 300; ++i) flat_sine[i] = std::sin(0.3 * i);
  const std::vector<std::vector<double>> cases = {flat_then_step,
                                                  zeros_then_spike, flat_sine};
  for (const auto& x : cases) {
    SCOPED_TRACE(x.size());
    const Stretch s = end_matched_stretch(x);
    const auto first = x.begin() + static_cast<std::ptrdiff_t>(s.first);
    const auto end = first + static_cast<std::ptrdiff_t>(s.length);
    EXPECT_NE(std::find_if(first, end, [&](double v) { return v != *first; }),
              end);
    EXPECT_TRUE(std::isfinite(s.mismatch()));
  }
}

TEST(EndMatch, RandomWalksFindBetterEndsWithinTheLimit) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<double> x = walk(2000, seed);
    const Stretch s = end_matched_stretch(x);
    EXPECT_LE(s.mismatch(), whole_series(x).mismatch());
    EXPECT_GE(s.length, 1000u);
    EXPECT_LE(s.first + s.length, x.size());
  }
}

TEST(Persistence, RandomWalkAgainstNoiseAndAConstant) {
  // Every walk of these seeds is named; white noise and a constant never.
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(persistence(walk(5000, seed)).random_walk);
    Rng rng(seed, 1);
    std::vector<double> noise(5000);
    for (double& v : noise) v = rng.uniform();
    const Persistence p = persistence(noise);
    EXPECT_FALSE(p.random_walk);
    ASSERT_TRUE(p.decay_time);
    EXPECT_LT(*p.decay_time, 1.0);
    EXPECT_EQ(p.horizon, 200u);
  }
  EXPECT_FALSE(persistence(std::vector<double>(100, 3.0)).random_walk);
}

TEST(Persistence, AutocorrelationIsTheDefiningSum) {
  const std::vector<double> x = {1.0, 3.0, -2.0, 0.5, 4.0, -1.0, 2.0};
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  const std::vector<double> acf = autocorrelation(x, 10);
  ASSERT_EQ(acf.size(), x.size());
  double zero = 0.0;
  for (double v : x) zero += (v - mean) * (v - mean);
  for (std::size_t k = 0; k < x.size(); ++k) {
    double sum = 0.0;
    for (std::size_t j = 0; j + k < x.size(); ++j) {
      sum += (x[j] - mean) * (x[j + k] - mean);
    }
    EXPECT_NEAR(acf[k], sum / zero, 1e-12) << k;
  }
}

}  // namespace
}  // namespace surrogates
