// The level of additive measurement noise from the correlation sums.
//
// Gaussian noise of standard deviation sigma on every value adds to the
// difference of two delay vectors of dimension m an m-dimensional Gaussian
// of variance 2 sigma^2 per component. If the clean set has C0(rho) ~
// rho^nu at small rho, the noisy sums are
//   C(r) ~ integral P(|rho e + s Z| < r) dC0(rho),  s = sqrt(2) sigma,
// Z standard normal in m dimensions, so P is a noncentral chi-square
// distribution function with m degrees of freedom. Its local slope runs from
// nu (r >> s sqrt(m)) up to m (r << s). Fitting ln C of each dimension with
// (nu, s) and a free offset gives sigma; the standard deviation of the
// series comes from the same counts (the mean squared distance of the
// pairs is 2 m var). No I/O.
//
// Counts below a bound hold C only up to the bound: the fit uses those
// boundaries alone, and the standard deviation comes from the count file
// (values_sd()), since the pairs above the bound are not in the levels.
// The bound also caps what can be seen: noise whose bend, s sqrt(m), lies
// above the bound leaves slopes near m at every counted distance.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "estimate/estimate.h"
#include "estimate/results_reader.h"

namespace estimate {

struct NoiseByDimension {
  int dimension = 0;
  bool fitted = false;
  double nu = 0.0;         // the clean set's slope of the fit
  double level = 0.0;      // sigma / standard deviation
  double fit_ratio = 0.0;  // squared residuals: noise model / power law
  bool detected = false;
};

struct NoiseEstimate {
  std::vector<NoiseByDimension> per_dimension;
  std::optional<double> level;  // sigma / standard deviation of the series
  double lo = 0.0;              // interval
  double hi = 0.0;
  int dim_lo = 0;  // the dimensions that show it
  int dim_hi = 0;
  // Without a level: the noise, if any, is below about this fraction of the
  // standard deviation (0 when unknown).
  double bound = 0.0;
  // Counts below a bound: noise above about this fraction of the standard
  // deviation would bend C only above the bound (0 without a bound).
  double cap = 0.0;
  std::string reason;  // why there is no level
};

// The standard deviation of x about its mean (over n), the unit of the
// level; 0 for an empty series. Summed in order, so that every front door
// that records it writes the same binary64.
double values_sd(std::span<const double> x);

NoiseEstimate noise_level(const ResultsFile& file, const Analysis& analysis);

// "noise = 4.8 % of the standard deviation, interval ..." or "noise = not
// detectable: ...".
std::string format_noise(const NoiseEstimate& noise);

// The JSON value of the "noise" member: {value, interval, dims, bound, cap,
// reason, unit, per_dimension}.
nlohmann::ordered_json noise_json(const NoiseEstimate& noise);

// When D2 is none and the noise is detected, the reason says so.
void explain_with_noise(Analysis& analysis, const NoiseEstimate& noise);

namespace detail {
// P(X <= x) for X noncentral chi-square with k degrees of freedom and
// noncentrality lambda (>= 0).
double noncentral_chi2_cdf(double x, double k, double lambda);
}  // namespace detail

}  // namespace estimate
