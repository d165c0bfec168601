// Correlation sums, local slopes and correlation-dimension estimates from the
// pair counts of a results file. No I/O.
//
// Geometry. A pair of squared distance d2 goes to level 75 + n, n = trunc(r),
// r = ln((d2 + eps) / zmax) / bin_width - 0.5, clamped to 1..100. So level
// 75 - m (m >= 1) holds -m - 1 < r <= -m, level 75 holds -1 < r < 1 and level
// 75 + m holds m <= r < m + 1. The upper boundary of level l is r = l - 75
// for l <= 74 and r = l - 74 for 75 <= l <= 99; level 100 has none. In
// distance relative to the largest vector norm sqrt(zmax) a boundary r = b
// lies at ln(d / sqrt(zmax)) = bin_width (b + 0.5) / 2, about 2^((l - 74.5)/8)
// below level 75 and 2^((l - 73.5)/8) from it on.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dimension/results_reader.h"

namespace dimension {

inline constexpr int kBoundaryCount = kLevelCount - 1;  // levels 1..99

// Width of one level in ln(squared distance): 2 |ln ratio| of the binary32
// ratio 2^-1/8, slightly less than ln(2) / 4.
double bin_width();

// ln(r / rmax) at the upper boundary of level l, 1 <= l <= 99.
//   boundary_log_r(74) -> bin_width() * -0.25, boundary_log_r(75) -> * 0.75
double boundary_log_r(int level);

enum class SlopeStatus { kOk, kNoPairs, kOneLevel };

// One dimension's correlation sum C(l) = (pairs in levels 1..l) / pairs at
// the upper boundary of each level l = 1..99; index l - 1.
struct CorrelationSums {
  int dimension = 0;
  double pairs = 0.0;
  std::array<double, kBoundaryCount> below{};  // pairs in levels 1..l
  std::array<double, kBoundaryCount> c{};      // 0 when there are no pairs
  // d ln C / d ln r between boundaries l and l + 1 (index l - 1); empty
  // unless 0 < C(l) < 1.
  std::array<std::optional<double>, kBoundaryCount - 1> slope{};
  SlopeStatus status = SlopeStatus::kNoPairs;
  // Lowest boundary far enough above the lowest occupied level that the
  // epsilon added to squared distances cannot move C by much (see .cpp).
  int floor_level = kBoundaryCount + 1;
};

CorrelationSums correlation_sums(const DimensionCounts& counts);

struct EstimateOptions {
  std::optional<std::pair<double, double>> range;  // r / rmax, inclusive
  std::optional<std::pair<int, int>> dims;         // dimension numbers
};

struct Estimate {
  bool found = false;
  std::string reason;  // why there is no estimate
  bool fixed_range = false;
  int dim_lo = 0;  // dimensions used
  int dim_hi = 0;
  int level_lo = 0;  // boundaries of the range, inclusive
  int level_hi = 0;
  double d2 = 0.0;  // mean least-squares slope of ln C over ln r
  double d2_spread = 0.0;
  std::vector<double> d2_by_dim;
  std::optional<double> takens;  // maximum-likelihood estimate, same range
  double takens_spread = 0.0;
  std::vector<double> takens_by_dim;
};

struct Analysis {
  std::vector<CorrelationSums> sums;
  Estimate estimate;
  std::vector<std::string> notes;
};

// Preconditions: options.dims, when given, lie among file's dimensions with
// first <= second; options.range, when given, has 0 < first < second.
Analysis analyse(const ResultsFile& file, const EstimateOptions& options);

namespace detail {

// Least-squares slope of y over x and the largest |residual|.
struct LineFit {
  double slope = 0.0;
  double max_residual = 0.0;
  double slope_error = 0.0;
};
LineFit fit_line(const std::vector<double>& x, const std::vector<double>& y);

// Maximum-likelihood dimension of a power law C ~ r^D truncated to the
// boundaries lo..hi, from the pairs counted between them (binned data).
// Empty when the counts admit no positive finite D.
std::optional<double> binned_takens(
    const std::array<double, kLevelCount>& counts, int level_lo, int level_hi);

}  // namespace detail
}  // namespace dimension
