// How long a series remembers: its sample autocorrelation and the lag at
// which it has decayed to 1/e. A series whose autocorrelation has not
// decayed within a good share of its length looks like a random walk (or a
// process too slow for its length): no stretch of it is typical of the
// rest, and a dimension of it measures its length, not its dynamics. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace surrogates {

// The sample autocorrelation about the mean at lags 0 .. max_lag (capped at
// n - 1): sum_j (x_j - mean)(x_{j+k} - mean) / sum_j (x_j - mean)^2, so
// acf[0] = 1. Computed through one transform of the zero-padded series
// (of a 5-smooth length >= 2n). Empty for an empty series; all 0 beyond
// lag 0 for a constant one. Preconditions: every value is finite.
std::vector<double> autocorrelation(std::span<const double> x,
                                    std::size_t max_lag);

// The lag where acf first falls below 1/e, linear between the two lags
// around it (white noise: about 0.6); empty when it stays at or above 1/e
// throughout.
std::optional<double> decay_time(std::span<const double> acf);

// The autocorrelation of a series of n values that has not fallen to 1/e
// by lag n * kRandomWalkShare does not decay on the scale of the series. A
// random walk's decays at a median n/8 and in 99 of 100 after n/28 (2000 to
// 20,000 values); AR(1) with coefficient 0.99 decays at 100 values (n/50 of
// 5000). docs/surrogates.md has the measurement.
inline constexpr double kRandomWalkShare = 1.0 / 25.0;

struct Persistence {
  std::optional<double> decay_time;  // empty: not within `horizon`
  std::size_t horizon = 0;           // lags examined: ceil(n/25), at least 1
  bool random_walk = false;          // no decay within the horizon
};

// Preconditions: every value is finite.
Persistence persistence(std::span<const double> x);

// The two-sample Kolmogorov-Smirnov distance of two samples, and the
// asymptotic p-value of a distance d at sizes n1, n2 (with the usual
// small-sample correction of the argument).
//   ks_distance({1, 2, 3}, {4, 5, 6}) -> 1.0
double ks_distance(std::span<const double> a, std::span<const double> b);
double ks_p_value(double d, double n1, double n2);

// Whether the first n/2 values and the rest have one distribution: their
// distance, and its p-value at effective sizes n_i / max(1, 2 tau), tau the
// autocorrelation's 1/e time (the horizon when it does not decay):
// correlated values are not n independent draws.
struct HalvesTest {
  std::int64_t first = 0;
  std::int64_t second = 0;
  double distance = 0.0;
  double effective_first = 0.0;
  double effective_second = 0.0;
  double p = 1.0;
};
HalvesTest halves_test(std::span<const double> x, const Persistence& memory);

}  // namespace surrogates
