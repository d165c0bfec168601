// The transform against the defining sum, in both of its paths (direct
// mixed radix and chirp-z for large prime factors).
#include "surrogates/fourier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "surrogates/random.h"

namespace surrogates::detail {
namespace {

// The defining sum in extended precision, angles reduced exactly.
std::vector<Complex> slow_dft(const std::vector<Complex>& x) {
  const std::size_t n = x.size();
  std::vector<Complex> out(n);
  for (std::size_t f = 0; f < n; ++f) {
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const long double angle = -2.0L * std::numbers::pi_v<long double> *
                                static_cast<long double>(j * f % n) /
                                static_cast<long double>(n);
      sum += std::complex<long double>(x[j]) *
             std::complex<long double>(std::cos(angle), std::sin(angle));
    }
    out[f] = Complex(static_cast<double>(sum.real()),
                     static_cast<double>(sum.imag()));
  }
  return out;
}

std::vector<Complex> random_values(std::size_t n, std::uint64_t seed) {
  Rng rng(seed, n);
  std::vector<Complex> x(n);
  for (auto& v : x) v = Complex(rng.uniform() - 0.5, rng.uniform() - 0.5);
  return x;
}

double max_error(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  return worst;
}

TEST(Factors, LargestPrimeFactorAndNextSmooth) {
  struct Row {
    std::size_t n, largest, smooth;
  };
  const Row rows[] = {
      // n     largest prime  next 5-smooth
      {1, 1, 1},          {2, 2, 2},
      {7, 7, 8},          {12, 3, 12},
      {49, 7, 50},        {97, 97, 100},
      {5000, 5, 5000},    {4999, 4999, 5000},
      {9997, 769, 10000}, {10007, 10007, 10125},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(largest_prime_factor(row.n), row.largest);
    EXPECT_EQ(next_smooth(row.n), row.smooth);
  }
}

TEST(Transform, MatchesTheDefiningSumOnBothPaths) {
  struct Row {
    std::size_t n;
    bool chirp;
  };
  const Row rows[] = {
      // n    chirp-z
      {1, false},   {2, false},    {3, false},   {4, false},   {5, false},
      {6, false},   {7, false},    {8, false},   {23, false},  {29, true},
      {37, true},   {46, false},   {97, true},   {128, false}, {194, true},
      {210, false}, {1000, false}, {1009, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    const std::vector<Complex> x = random_values(row.n, 1);
    Fft fft(row.n);
    EXPECT_EQ(fft.uses_chirp(), row.chirp);
    std::vector<Complex> forward(row.n), back(row.n);
    fft.forward(x, forward);
    // Each term of X is a sum of n values of size <= 1/sqrt(2).
    const double tolerance = 1e-14 * static_cast<double>(row.n);
    EXPECT_LE(max_error(forward, slow_dft(x)), tolerance);
    fft.inverse(forward, back);
    EXPECT_LE(max_error(back, x), tolerance);
  }
}

TEST(Transform, OnePlanServesManyCalls) {
  // The chirp path keeps work space in its plan; a second call must not see
  // the first one's values.
  Fft fft(97);
  const std::vector<Complex> a = random_values(97, 2);
  const std::vector<Complex> b = random_values(97, 3);
  std::vector<Complex> first(97), second(97), again(97);
  fft.forward(a, first);
  fft.forward(b, second);
  fft.forward(a, again);
  EXPECT_EQ(first, again);
  EXPECT_LE(max_error(second, slow_dft(b)), 1e-12);
}

TEST(Transform, BothPathsAgreeOnLongSeries) {
  // Too long for the defining sum; the chirp-z path against the direct one.
  for (const std::size_t n : {4096, 5000}) {
    SCOPED_TRACE(n);
    const std::vector<Complex> x = random_values(n, 4);
    Fft direct(n, n), chirp(n, 1);
    ASSERT_FALSE(direct.uses_chirp());
    ASSERT_TRUE(chirp.uses_chirp());
    std::vector<Complex> a(n), b(n);
    direct.forward(x, a);
    chirp.forward(x, b);
    EXPECT_LE(max_error(a, b), 1e-14 * static_cast<double>(n));
  }
}

}  // namespace
}  // namespace surrogates::detail
