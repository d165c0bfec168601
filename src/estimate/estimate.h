// Correlation sums, local slopes and correlation-dimension estimates from
// pair counts by level. No I/O.
//
// Geometry. A pair of squared distance d2 goes to level 75 + n, n = trunc(b),
// b = ln((d2 + eps) / zmax) / kBinWidth - 0.5, clamped to 1..100 (the rule
// of engine/grid.h). The upper boundary of level l is b = l - 75 for
// l <= 74 and b = l - 74 for 75 <= l <= 99; level 100 has none. In distance
// relative to sqrt(zmax) a boundary b lies at ln r = kBinWidth (b + 0.5) / 2:
// eight boundaries to a doubling, with one double step across level 75.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "estimate/results_reader.h"

namespace estimate {

inline constexpr int kBoundaryCount = kLevelCount - 1;  // levels 1..99
inline constexpr int kStepsPerDoubling = 8;

// Width of one level in ln(squared distance): engine::kBinWidth.
double bin_width();

// ln(r / rmax) at the upper boundary of level l, 1 <= l <= 99.
//   boundary_log_r(74) -> bin_width() * -0.25, boundary_log_r(75) -> * 0.75
double boundary_log_r(int level);

// The level steps (of ln r = bin_width() / 2) between two boundaries.
int steps_between(int level_lo, int level_hi);

enum class SlopeStatus { kOk, kNoPairs, kOneLevel };

// One dimension's correlation sum C(l) = (pairs in levels 1..l) / pairs at
// the upper boundary of each level l = 1..99; index l - 1.
struct CorrelationSums {
  int dimension = 0;
  double pairs = 0.0;
  double vectors = 0.0;  // given, or from the pairs of a window-free count
  std::array<double, kBoundaryCount> below{};  // pairs in levels 1..l
  std::array<double, kBoundaryCount> c{};      // 0 when there are no pairs
  // d ln C / d ln r between boundaries l and l + 1 (index l - 1); empty
  // unless 0 < C(l) < 1.
  std::array<std::optional<double>, kBoundaryCount - 1> slope{};
  // The slope fitted over one doubling centred on boundary l; empty unless
  // every boundary of that doubling is usable.
  std::array<std::optional<double>, kBoundaryCount> smooth_slope{};
  SlopeStatus status = SlopeStatus::kNoPairs;
  // Lowest boundary far enough above the epsilon added to squared distances
  // that it cannot move C by much (see .cpp).
  int floor_level = kBoundaryCount + 1;
  int lowest_level = 0;  // lowest and highest occupied level, 0 if none
  int highest_level = 0;
  // Ties: the pairs of the lowest occupied level when they are many and a
  // doubling or more of empty levels lies above them (0 otherwise), and the
  // next occupied level (0 if none).
  double ties = 0.0;
  int above_ties_level = 0;
  // The last boundary whose C is known: 99, or below - 1 for counts below a
  // bound (C is 0 above it, no slope or fit reaches past it).
  int counted_to = kBoundaryCount;
};

// `bound`: the bound level of a count below one (ResultsFile::below).
CorrelationSums correlation_sums(const DimensionCounts& counts,
                                 std::optional<std::int32_t> bound = {});

struct EstimateOptions {
  std::optional<std::pair<double, double>> range;  // r / rmax, inclusive
  std::optional<std::pair<int, int>> dims;         // dimension numbers
};

// A least-squares fit of ln C over a range of boundaries, with its interval.
struct RangeFit {
  double value = 0.0;
  double lo = 0.0;  // interval
  double hi = 0.0;
  int level_lo = 0;  // boundaries of the range, inclusive
  int level_hi = 0;
  double stat_error = 0.0;
};

struct DimensionEstimate {
  int dimension = 0;
  std::optional<RangeFit> fit;
  std::string reason;  // why there is none
};

struct Estimate {
  std::optional<double> value;
  double lo = 0.0;
  double hi = 0.0;
  int level_lo = 0;
  int level_hi = 0;
  int dim_lo = 0;  // the dimensions the value comes from
  int dim_hi = 0;
  bool fixed_range = false;
  bool fixed_dims = false;
  // False when no one range suits two saturated dimensions: the range
  // shown spans theirs, and there is no Takens estimate.
  bool common_range = true;
  std::string reason;  // why there is no value
};

struct TakensEstimate {
  std::optional<double> value;
  double lo = 0.0;
  double hi = 0.0;
  int cutoff_level = 0;  // the upper cutoff r0 is this boundary
  int level_lo = 0;      // the lower cutoff
  // The estimate against its cutoff (mean over the dimensions used); index
  // l - 1, empty where it has no value.
  std::array<std::optional<double>, kBoundaryCount> by_cutoff{};
};

struct Analysis {
  std::vector<CorrelationSums> sums;
  std::vector<DimensionEstimate> per_dimension;
  Estimate estimate;
  TakensEstimate takens;
  std::vector<std::string> notes;
  // Counts below a bound: its edge as r/rmax; C and every fit end there.
  std::optional<double> counted_below;
  // The input's own warnings first, then the analysis's.
  std::vector<Warning> warnings;
};

// Arguments of the estimator that break its preconditions: they come from
// options and bindings, so they are checked in every build.
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Preconditions (ArgumentError): options.dims, when given, has first <=
// second; options.range, when given, has 0 < first < second, finite.
Analysis analyse(const ResultsFile& file, const EstimateOptions& options);

// The tolerance a local slope may stray from the estimate D.
double slope_tolerance(double d);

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
}  // namespace estimate
