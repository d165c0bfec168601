// The surrogate methods: what each keeps of the data, what is random, and
// that a seed fixes every bit whatever the order or the threads.
#include "surrogates/surrogates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "surrogates/fourier.h"

namespace surrogates {
namespace {

using detail::Complex;

// Red noise: x[t] = 0.9 x[t - 1] + (u - 0.5), u uniform, from stream 1000 of
// seed 0 (not a stream the surrogates of the tests use).
std::vector<double> red_noise(std::size_t n) {
  Rng rng(0, 1000);
  std::vector<double> x(n);
  double v = 0.0;
  for (double& e : x) {
    v = 0.9 * v + (rng.uniform() - 0.5);
    e = v;
  }
  return x;
}

std::vector<double> power(const std::vector<double>& x) {
  detail::Fft fft(x.size());
  std::vector<Complex> in(x.begin(), x.end()), out(x.size());
  fft.forward(in, out);
  std::vector<double> p(x.size());
  for (std::size_t f = 0; f < x.size(); ++f) p[f] = std::norm(out[f]);
  return p;
}

std::vector<double> sorted(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x;
}

// sum |P_a - P_b| / sum P_b over the frequencies f >= 1.
double spectrum_distance(const std::vector<double>& a,
                         const std::vector<double>& b) {
  const std::vector<double> pa = power(a), pb = power(b);
  double diff = 0.0, total = 0.0;
  for (std::size_t f = 1; f < pa.size(); ++f) {
    diff += std::abs(pa[f] - pb[f]);
    total += pb[f];
  }
  return diff / total;
}

const Method kMethods[] = {Method::shuffle, Method::ft, Method::iaaft};

TEST(Methods, NamesRoundTrip) {
  for (const Method m : kMethods) EXPECT_EQ(parse_method(method_name(m)), m);
  EXPECT_EQ(parse_method("IAAFT"), std::nullopt);
  EXPECT_EQ(parse_method(""), std::nullopt);
}

// Lengths: small, odd, even, prime (direct and chirp-z transforms), smooth.
const std::size_t kLengths[] = {3, 4, 5, 7, 8, 16, 97, 101, 256, 1000, 1009};

TEST(Keeps, ShuffleAndIaaftKeepTheValuesExactly) {
  for (const std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::vector<double> x = red_noise(n);
    for (const Method m : {Method::shuffle, Method::iaaft}) {
      SCOPED_TRACE(method_name(m));
      const Surrogate s = SurrogateMaker(x, m).make(1, 0);
      ASSERT_EQ(s.values.size(), n);
      EXPECT_EQ(sorted(s.values), sorted(x));
      EXPECT_NE(s.values, x);
    }
  }
}

TEST(Keeps, FtKeepsThePowerSpectrumAndTheMean) {
  for (const std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::vector<double> x = red_noise(n);
    const std::vector<double> y =
        SurrogateMaker(x, Method::ft).make(1, 0).values;
    ASSERT_EQ(y.size(), n);
    const std::vector<double> px = power(x), py = power(y);
    const double largest = *std::max_element(px.begin(), px.end());
    for (std::size_t f = 0; f < n; ++f) {
      EXPECT_NEAR(py[f], px[f], 1e-12 * largest) << "f = " << f;
    }
    EXPECT_NE(y, x);
  }
}

TEST(Keeps, IaaftKeepsTheSpectrumApproximatelyAndShuffleDoesNot) {
  for (const std::size_t n : {256, 1000, 1009, 4999}) {
    SCOPED_TRACE(n);
    const std::vector<double> x = red_noise(n);
    const Surrogate s = SurrogateMaker(x, Method::iaaft).make(2, 5);
    EXPECT_TRUE(s.converged);
    EXPECT_LT(s.iterations, kDefaultMaxIterations);
    EXPECT_LT(spectrum_distance(s.values, x), 0.05);  // 0.1 % to 1.5 %
    const Surrogate shuffled = SurrogateMaker(x, Method::shuffle).make(2, 5);
    EXPECT_GT(spectrum_distance(shuffled.values, x), 0.5);
  }
}

TEST(Keeps, IaaftStopsAtTheLimitWithTheValuesStillExact) {
  const std::vector<double> x = red_noise(500);
  const Surrogate s = SurrogateMaker(x, Method::iaaft, 2).make(1, 0);
  EXPECT_EQ(s.iterations, 2);
  EXPECT_FALSE(s.converged);
  EXPECT_EQ(sorted(s.values), sorted(x));
}

TEST(Seeds, ShuffleOfTheReferenceModel) {
  // tests/surrogates/reference.py: shuffle of 0..9 with Rng(1, 0).
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<double> expected = {0, 7, 5, 8, 9, 3, 1, 4, 2, 6};
  EXPECT_EQ(SurrogateMaker(x, Method::shuffle).make(1, 0).values, expected);
}

TEST(Seeds, SurrogateKIsTheSameInAnyOrderAndThreads) {
  const std::vector<double> x = red_noise(600);
  constexpr std::size_t kCount = 8;
  for (const Method m : kMethods) {
    SCOPED_TRACE(method_name(m));
    const SurrogateMaker maker(x, m);
    std::vector<std::vector<double>> forward(kCount), backward(kCount),
        threaded(kCount);
    for (std::size_t k = 0; k < kCount; ++k) {
      forward[k] = maker.make(77, k).values;
    }
    for (std::size_t k = kCount; k-- > 0;) {
      backward[k] = maker.make(77, k).values;
    }
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < kCount; ++k) {
      threads.emplace_back([&, k] { threaded[k] = maker.make(77, k).values; });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward, threaded);
    // A maker of its own gives the same bits.
    EXPECT_EQ(SurrogateMaker(x, m).make(77, 3).values, forward[3]);
    // Different surrogates and different seeds differ.
    for (std::size_t k = 1; k < kCount; ++k) EXPECT_NE(forward[k], forward[0]);
    EXPECT_NE(maker.make(78, 0).values, forward[0]);
  }
}

TEST(EdgeCases, ShortAndConstantSeriesAreTheirOwnSurrogates) {
  struct Row {
    const char* name;
    std::vector<double> x;
  };
  const Row rows[] = {
      {"empty", {}},
      {"one value", {2.5}},
      {"constant", {3.0, 3.0, 3.0, 3.0, 3.0}},
      {"constant zero", {0.0, -0.0, 0.0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const Method m : kMethods) {
      SCOPED_TRACE(method_name(m));
      const Surrogate s = SurrogateMaker(row.x, m).make(1, 0);
      EXPECT_EQ(s.values, row.x);
      EXPECT_EQ(s.iterations, 0);
      EXPECT_TRUE(s.converged);
    }
  }
}

TEST(EdgeCases, TwoValues) {
  // Two values have only the DC and Nyquist terms, both kept: ft gives the
  // series back to rounding; the others give one of the two orders.
  const std::vector<double> x = {1.0, -0.5};
  const std::vector<double> y = SurrogateMaker(x, Method::ft).make(4, 0).values;
  ASSERT_EQ(y.size(), 2u);
  EXPECT_NEAR(y[0], 1.0, 1e-15);
  EXPECT_NEAR(y[1], -0.5, 1e-15);
  for (const Method m : {Method::shuffle, Method::iaaft}) {
    for (std::uint64_t k = 0; k < 4; ++k) {
      EXPECT_EQ(sorted(SurrogateMaker(x, m).make(4, k).values), sorted(x));
    }
  }
}

TEST(Errors, NonFiniteValuesAndOverflow) {
  for (const Method m : kMethods) {
    SCOPED_TRACE(method_name(m));
    for (const double bad : {NAN, INFINITY, -INFINITY}) {
      const std::vector<double> x = {1.0, bad, 2.0};
      try {
        SurrogateMaker maker(x, m);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::non_finite_value);
      }
    }
  }
  // The sum of these overflows: the DC term is infinite.
  const std::vector<double> huge = {1e308, 1.5e308, -1e308, 1.7e308};
  for (const Method m : {Method::ft, Method::iaaft}) {
    SCOPED_TRACE(method_name(m));
    try {
      SurrogateMaker(huge, m).make(1, 0);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::overflow);
    }
  }
  EXPECT_EQ(sorted(SurrogateMaker(huge, Method::shuffle).make(1, 0).values),
            sorted(huge));
}

// The first n values of the Henon map from (0.1, 0), as the model makes them.
std::vector<double> henon_from_start(std::size_t n) {
  std::vector<double> x;
  double a = 0.1, b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    x.push_back(a);
  }
  return x;
}

TEST(Regression, FtMatchesTheIndependentModel) {
  // tests/surrogates/reference.py (numpy's transforms): ft of the Henon
  // series with Rng(3, 1); lengths 23 (direct), 24 (even), 29 (chirp-z).
  struct Row {
    std::size_t n;
    std::vector<double> expected;
  };
  const Row rows[] = {
      {23, {-0.9050959056425579,  -0.15289797395964275, 0.7583263072735787,
            0.20559662111072385,  1.1673044280910385,   -0.4131404393080557,
            1.4264522507425024,   -0.5240504909205121,  -0.1365183336814621,
            0.34149386436296497,  0.42911697370454976,  0.9766172250396913,
            -0.16121273338308004, 1.038436631555542,    -0.3815489493085492,
            0.5118449475552478,   0.039967395425176445, -0.2652487236816771,
            0.5007550702609255,   0.04358664432189871,  1.3575376645130317,
            -0.1770513668510316,  1.5399985343696474}},
      {24, {-0.5583337643191425,  0.2031594828767312,  0.8159046506765831,
            0.5664575594661649,   0.7375194649573205,  0.13424806833159275,
            1.3892956142657689,   -1.0680265280516834, 0.5430448526325994,
            0.29874719006647005,  0.6001017684830046,  0.9389335028153045,
            -0.49332246253645373, 1.6474837492811196,  -0.4720574984765549,
            0.5434782337528917,   0.24018974002100402, -0.6521128893669116,
            0.2915641679053373,   -0.4863457013913457, 1.4232937438985722,
            0.6756848027010884,   0.25174564115594633, 0.9179729266622492}},
      {29, {0.32486310154092635,  0.41229022944435956,   0.8944185004085189,
            -0.04312530360871743, -0.21056564389747895,  0.38494647349152417,
            -0.7111996449313481,  0.6551858944409118,    -0.042003121220732874,
            1.0219877685055891,   0.8064681939802546,    -0.6876317410271556,
            1.0800251844541824,   -1.7889522903478488,   0.3094114982447865,
            -0.12624025670343203, 1.5193303838028998,    0.9619624581172602,
            0.02980684366316133,  1.8227347577788675,    -0.5852453724516169,
            -0.10217639330484563, -0.061386773015158144, 0.8947091295247072,
            0.47563354148434606,  0.5107461132755676,    -0.37547699175405597,
            0.043798286819757025, -0.6649114189503712}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Rng rng(3, 1);
    const std::vector<double> y =
        SurrogateMaker(henon_from_start(row.n), Method::ft).make(rng).values;
    ASSERT_EQ(y.size(), row.n);
    for (std::size_t j = 0; j < row.n; ++j) {
      EXPECT_NEAR(y[j], row.expected[j], 1e-13) << "j = " << j;
    }
  }
}

TEST(Regression, IaaftMatchesTheIndependentModel) {
  // tests/surrogates/reference.py: iaaft of the Henon series with Rng(3, 1),
  // as the rank (0 = smallest) of each value; lengths 61 (chirp-z) and 64.
  struct Row {
    std::size_t n;
    int rounds;
    std::vector<std::size_t> ranks;
  };
  const Row rows[] = {
      {61, 11, {59, 6,  37, 2,  48, 32, 52, 60, 4,  9,  27, 10, 42, 7,  58, 16,
                50, 21, 30, 0,  41, 33, 53, 19, 46, 29, 20, 15, 34, 38, 47, 36,
                22, 28, 25, 17, 43, 23, 56, 8,  39, 26, 13, 31, 51, 57, 24, 49,
                14, 12, 35, 18, 54, 1,  55, 3,  44, 11, 40, 45, 5}},
      {64, 11, {48, 0,  36, 11, 61, 14, 63, 25, 55, 40, 9,  29, 49,
                3,  62, 6,  59, 4,  56, 21, 27, 53, 16, 39, 5,  45,
                31, 33, 34, 22, 46, 1,  57, 43, 47, 12, 10, 15, 30,
                38, 8,  44, 17, 23, 26, 32, 54, 28, 42, 19, 2,  24,
                50, 60, 37, 41, 58, 20, 7,  35, 13, 52, 51, 18}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    const std::vector<double> x = henon_from_start(row.n);
    const std::vector<double> ordered = sorted(x);
    Rng rng(3, 1);
    const Surrogate s = SurrogateMaker(x, Method::iaaft).make(rng);
    EXPECT_EQ(s.iterations, row.rounds);
    EXPECT_TRUE(s.converged);
    ASSERT_EQ(s.values.size(), row.n);
    for (std::size_t j = 0; j < row.n; ++j) {
      EXPECT_EQ(s.values[j], ordered[row.ranks[j]]) << "j = " << j;
    }
  }
}

}  // namespace
}  // namespace surrogates
