// The evidence for a lag and a window: the FFT autocorrelation against the
// direct sums, the mutual information against hand-made cases, the "first"
// rules, the choices and the warnings on given evidence.
#include "embedding/embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using embedding::Evidence;

std::vector<double> lorenz_like(std::size_t n) {
  // A sum of two slow sines and a little noise: correlated over many steps.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t) {
    const auto s = static_cast<double>(t);
    x[t] = std::sin(2 * std::numbers::pi * s / 97.0) +
           0.5 * std::sin(2 * std::numbers::pi * s / 31.0) + noise(rng);
  }
  return x;
}

// rho(tau) by the direct sums over the series minus its mean.
std::vector<double> direct_autocorrelation(const std::vector<double>& x,
                                           std::size_t max_lag) {
  double mean = 0.0;
  for (const double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  std::vector<double> c(max_lag + 1, 0.0);
  for (std::size_t tau = 0; tau <= max_lag; ++tau) {
    for (std::size_t t = 0; t + tau < x.size(); ++t) {
      c[tau] += (x[t] - mean) * (x[t + tau] - mean);
    }
  }
  for (std::size_t tau = 1; tau <= max_lag; ++tau) c[tau] /= c[0];
  c[0] = 1.0;
  return c;
}

TEST(Autocorrelation, EqualsTheDirectSums) {
  // 1009 is prime: the padded length goes through the mixed-radix path.
  for (const std::size_t n : {2u, 7u, 1009u, 4096u}) {
    SCOPED_TRACE(n);
    const std::vector<double> x = lorenz_like(n);
    const std::size_t lags = std::min<std::size_t>(n - 1, 300);
    const std::vector<double> fast =
        embedding::autocorrelation(x, static_cast<std::int64_t>(lags));
    const std::vector<double> slow = direct_autocorrelation(x, lags);
    ASSERT_EQ(fast.size(), lags + 1);
    for (std::size_t tau = 0; tau <= lags; ++tau) {
      EXPECT_NEAR(fast[tau], slow[tau], 1e-12) << tau;
    }
  }
  EXPECT_TRUE(embedding::autocorrelation(std::vector<double>{1.0}, 5).empty());
}

TEST(Autocorrelation, OneOverETime) {
  struct Row {
    std::vector<double> rho;
    std::optional<std::int64_t> expected;
  };
  const double e = std::exp(-1.0);
  // rho                              first lag with rho <= 1/e
  const Row rows[] = {
      {{1.0, -0.3, 0.5}, 1},
      {{1.0, 0.9, 0.5, e, 0.1}, 3},
      {{1.0, 0.9, 0.8}, std::nullopt},
      {{1.0}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(embedding::decorrelation_time(row.rho), row.expected);
  }
}

TEST(MutualInformation, BinsAndKnownValues) {
  EXPECT_EQ(embedding::ami_bins(20000), 16);
  EXPECT_EQ(embedding::ami_bins(1000), 10);
  EXPECT_EQ(embedding::ami_bins(5), 2);
  // A period-4 series of four values in four bins: each value determines
  // the one any lag later, so I = ln 4 at every lag multiple of 4 pairs
  // long (the marginals are then exactly equal); I(0) is the entropy ln 4.
  std::vector<double> cycle;
  for (int t = 0; t < 400; ++t) cycle.push_back(t % 4);
  const std::vector<double> i4 = embedding::mutual_information(cycle, 4, 8);
  for (const std::size_t tau : {0u, 4u, 8u}) {
    EXPECT_NEAR(i4[tau], std::log(4.0), 1e-12) << tau;
  }
  // Independent values: near 0 beyond lag 0.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> noise(50000);
  for (double& v : noise) v = u(rng);
  const std::vector<double> i = embedding::mutual_information(noise, 8, 3);
  EXPECT_NEAR(i[0], std::log(8.0), 1e-3);
  for (std::size_t tau = 1; tau < i.size(); ++tau) EXPECT_LT(i[tau], 0.01);
  // Equal values share a bin: a two-valued series has two occupied bins
  // however many are asked for, so I(0) is the entropy of its two values
  // (334 ones and 666 zeros), not ln 16.
  std::vector<double> two;
  for (int t = 0; t < 1000; ++t) two.push_back(t % 3 == 0 ? 1.0 : 0.0);
  EXPECT_NEAR(embedding::mutual_information(two, 16, 0)[0],
              -(0.334 * std::log(0.334) + 0.666 * std::log(0.666)), 1e-12);
}

TEST(MutualInformation, FirstMinimum) {
  struct Row {
    std::vector<double> ami;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {{3.0, 2.0, 1.0, 1.5}, 2},
      {{3.0, 2.0, 2.0, 1.0}, 1},  // not above the next one's: ties count
      {{3.0, 2.0, 1.0, 0.5}, std::nullopt},
      {{3.0}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(embedding::first_minimum(row.ami), row.expected);
  }
}

Evidence evidence(std::optional<std::int64_t> acf_time,
                  std::optional<std::int64_t> ami_minimum) {
  Evidence e;
  e.values = 20000;
  e.acf_time = acf_time;
  e.ami_minimum = ami_minimum;
  e.ami.assign(200, 0.0);
  return e;
}

TEST(Choice, Lag) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> acf_time;
    std::optional<std::int64_t> ami_minimum;
    std::int64_t n;
    std::int32_t dim_last;
    std::int64_t expected;
    bool capped;
  };
  // name                   1/e    AMI min        n      dim  lag  capped
  const Row rows[] = {
      {"a map", 1, 22, 20000, 10, 1, false},
      {"an oversampled flow", 35, 18, 20000, 10, 18, false},
      {"AMI after 1/e", 9, 11, 20000, 10, 9, false},
      {"AMI far below 1/e", 120, 1, 20000, 10, 120, false},
      {"AMI at a quarter", 120, 30, 20000, 10, 30, false},
      {"no AMI minimum", 22, std::nullopt, 20000, 10, 22, false},
      {"constant", std::nullopt, std::nullopt, 20000, 10, 1, false},
      {"capped", 4000, std::nullopt, 20000, 10, 222, true},
      {"one dimension", 4000, std::nullopt, 20000, 1, 2000, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const embedding::Choice c = embedding::choose_lag(
        evidence(row.acf_time, row.ami_minimum), row.n, row.dim_last);
    EXPECT_EQ(c.value, row.expected);
    EXPECT_EQ(c.capped, row.capped);
    EXPECT_FALSE(c.rule.empty());
  }
}

TEST(Choice, Window) {
  // q10 rising to a level of 10 by dt = 5, then flat.
  embedding::StpTable stp;
  for (std::int64_t dt = 1; dt <= 40; ++dt) {
    stp.dt.push_back(dt);
    const double q = std::min(10.0, 2.0 * static_cast<double>(dt));
    stp.q10.push_back(q);
    stp.q50.push_back(q);
    stp.q90.push_back(q);
  }
  EXPECT_EQ(embedding::stp_levelled_off(stp), 5);
  EXPECT_EQ(embedding::choose_window(evidence(1, 5), stp, 20000).value, 5);
  EXPECT_EQ(embedding::choose_window(evidence(35, 18), stp, 20000).value, 70);
  const embedding::Choice capped =
      embedding::choose_window(evidence(35, 18), stp, 500);
  EXPECT_EQ(capped.value, 50);
  EXPECT_TRUE(capped.capped);
  EXPECT_EQ(embedding::stp_levelled_off(embedding::StpTable{}), std::nullopt);
}

TEST(Choice, ThePublishedKindsOfSeries) {
  // A map keeps lag 1; a slow oscillation gets a lag of steps, not 1.
  std::vector<double> henon{0.0, 0.0};
  for (int t = 0; t < 5000; ++t) {
    const std::size_t k = henon.size();
    henon.push_back(1.0 - 1.4 * henon[k - 1] * henon[k - 1] +
                    0.3 * henon[k - 2]);
  }
  const Evidence map = embedding::measure(henon);
  EXPECT_EQ(embedding::choose_lag(map, 5002, 10).value, 1);
  const std::vector<double> slow = lorenz_like(20000);
  const Evidence flow = embedding::measure(slow);
  ASSERT_TRUE(flow.acf_time.has_value());
  const std::int64_t lag = embedding::choose_lag(flow, 20000, 10).value;
  EXPECT_GE(lag, 5);
  EXPECT_LE(lag, *flow.acf_time);
  // A constant series has no time scale.
  const Evidence constant = embedding::measure(std::vector<double>(100, 2.5));
  EXPECT_FALSE(constant.acf_time.has_value());
  EXPECT_EQ(constant.bins, 0);
}

TEST(Stp, AStrideSamplesThePairs) {
  const std::vector<double> x = lorenz_like(2000);
  const embedding::StpTable all = embedding::space_time_separation(
      x, 3, 4, 1991, engine::Norm::euclidean, {1, 10, 50}, 2, 1);
  const embedding::StpTable some = embedding::space_time_separation(
      x, 3, 4, 1991, engine::Norm::euclidean, {1, 10, 50}, 2, 7);
  ASSERT_EQ(some.dt, all.dt);
  for (std::size_t k = 0; k < all.dt.size(); ++k) {
    // A sample of a seventh of the pairs: near, not equal.
    EXPECT_NEAR(some.q50[k], all.q50[k], 0.1 * all.q50[k]);
  }
  // The sample is the pairs i = 0, 7, 14, ...: one pair for 7 vectors.
  EXPECT_EQ(
      embedding::space_time_separation(x, 1, 1, 8, engine::Norm::max, {1}, 1, 7)
          .q50[0],
      std::fabs(x[1] - x[0]));
}

TEST(Warnings, LagAndWindowAgainstTheTimeScales) {
  struct Row {
    const char* name;
    std::int64_t lag;
    std::int64_t theiler;
    std::optional<std::int64_t> acf_time;
    std::vector<std::string> codes;
  };
  const std::string lag = "lag-below-correlation-time";
  const std::string window = "window-below-correlation-time";
  // name                      lag  W    1/e   codes
  const Row rows[] = {
      {"lag 1, Lorenz dt 0.01", 1, 0, 35, {lag, window}},
      {"lag auto, no window", 18, 0, 35, {window}},
      {"lag 10, window 100", 10, 100, 35, {}},
      {"lag 8 is not far below", 9, 35, 35, {}},
      {"a map", 1, 0, 1, {}},
      {"time of 2 needs no window", 1, 0, 2, {}},
      {"time of 3 does", 1, 0, 3, {window}},
      {"unknown", 1, 0, std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> codes;
    for (const embedding::Warning& w :
         embedding::setting_warnings(row.lag, row.theiler, row.acf_time, 18)) {
      codes.push_back(w.code);
      EXPECT_FALSE(w.text.empty());
    }
    EXPECT_EQ(codes, row.codes);
  }
}

// The lag advice names what --lag auto takes for the series, its cap
// included; a lag already at that cap (a random walk counted with --lag
// auto) gets no advice to use it.
TEST(Warnings, TheLagAdviceKnowsTheCapOfLagAuto) {
  struct Row {
    const char* name;
    std::int64_t lag;
    std::optional<std::int64_t> cap;
    const char* says;  // empty: no "count with --lag auto"
  };
  // acf time 740, AMI minimum 74
  const Row rows[] = {
      {"no cap known", 1, std::nullopt, "count with --lag auto (it takes 74)"},
      {"below the cap", 1, 500, "count with --lag auto (it takes 74)"},
      {"capped", 1, 55,
       "count with --lag auto (it takes 55, its cap for these dimensions)"},
      {"at the cap", 55, 55, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<embedding::Warning> w =
        embedding::setting_warnings(row.lag, 10000, 740, 74, row.cap);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].code, "lag-below-correlation-time");
    if (*row.says != '\0') {
      EXPECT_NE(w[0].text.find(row.says), std::string::npos) << w[0].text;
    } else {
      EXPECT_EQ(w[0].text.find("count with --lag auto"), std::string::npos)
          << w[0].text;
      EXPECT_NE(w[0].text.find("55 is its cap"), std::string::npos)
          << w[0].text;
    }
  }
}

}  // namespace
