// The stationarity test of a count file: do the two halves of the series
// have the same small-scale structure and the same values? No I/O.
//
// Structure. corrsum-count splits the data's pairs by where their vectors
// lie: within the first half, within the second, across (one in each). For
// a stationary series a vector of one half finds close neighbours in the
// other as often as in its own, so the cross sums C_x(r) and the within sums
// C_w(r) (both halves' pairs pooled) agree; a drifting series puts the
// halves in different places and has few close cross pairs. The ratio
// C_x / C_w is read, in each dimension of the estimate (without one:
// dimensions 2 to 4), at the lowest boundary of the scaling range (without
// one: r/rmax 0.1 .. 0.4) below which the halves hold kMinWithinPairs pairs,
// and averaged in logarithm over the dimensions.
//
// The rules (docs/dimension.md has the measurement):
//   - a ratio below kCrossRatioLimit: warning "nonstationary";
//   - the values' two-sample test (effective sizes) at p < kValuesAlpha:
//     warning "nonstationary-values";
//   - an autocorrelation that does not decay within n/25 lags: warning
//     "random-walk", and the estimate is none;
//   - "nonstationary" and the cross pairs' own D2 (the mean slope of ln C_x
//     from the boundary the ratio was read at to the top of the range)
//     outside the estimate's interval: the halves disagree beyond it, and
//     the estimate is none.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "estimate/estimate.h"
#include "estimate/results_reader.h"
#include "estimate/warning.h"

namespace estimate {

// Stationary series measured (5000 values, 8 seeds each of every system of
// the validation set) have ratios of 0.5 and above; the same Lorenz and
// Hénon series with a drift of one standard deviation, below 0.07.
inline constexpr double kCrossRatioLimit = 0.25;
inline constexpr double kMinWithinPairs = 2000.0;
inline constexpr double kValuesAlpha = 0.001;

struct StationarityTest {
  bool estimate_range = true;  // false: the default range and dimensions
  int level_lo = 0;            // boundaries of the range, inclusive
  int level_hi = 0;
  int dim_lo = 0;
  int dim_hi = 0;
  int dims_used = 0;  // dimensions with enough within pairs below level_hi
  // exp of the mean ln(C_x / C_w); NaN when no dimension was used. A
  // dimension without a cross pair below its boundary counts half a pair.
  double ratio = std::numeric_limits<double>::quiet_NaN();
  // Mean slopes of ln C from the ratio's boundary to level_hi: cross pairs
  // and within pairs; each half's own over the whole range (may be +inf).
  double cross_slope = std::numeric_limits<double>::quiet_NaN();
  double within_slope = std::numeric_limits<double>::quiet_NaN();
  double first_slope = std::numeric_limits<double>::quiet_NaN();
  double second_slope = std::numeric_limits<double>::quiet_NaN();
  // The values' test and the series' memory, as the count file gives them.
  surrogates::HalvesTest values;
  surrogates::Persistence memory;

  bool nonstationary = false;  // the cross ratio
  // Stationary by the ratio, yet the cross pairs' D2 lies outside the
  // estimate's interval: the interval leaves out what the cross pairs show.
  bool cross_outside = false;
  bool values_differ = false;
  bool random_walk = false;
  std::string refusal;  // set when the estimate is to be none: why
  // The halves' correlation sums, for the figure (the data's dimensions).
  std::vector<CorrelationSums> first;
  std::vector<CorrelationSums> second;
  std::vector<CorrelationSums> cross;
};

// Preconditions: file.stationarity is set and `analysis` is analyse(file).
StationarityTest stationarity_test(const ResultsFile& file,
                                   const Analysis& analysis);

// Makes the estimate (and the Takens estimate) none when the test refuses
// it, and adds the test's warnings to the analysis.
void apply_stationarity(const StationarityTest& t, Analysis& analysis);

// The report's paragraph, e.g. "Stationarity: halves of 2500 values; over
// r/rmax 0.015 .. 0.24, dimensions 3 to 10, pairs across the halves are
// 0.98 times as frequent at small r as pairs within them (the test warns
// below 0.25); D2 of the cross pairs 2.03, within 2.04; values:
// Kolmogorov-Smirnov distance 0.039, p = 0.91 at effective sizes 408 and
// 408."
std::string format_stationarity(const StationarityTest& t);

// The "stationarity" member of corrsum-d2's --json object, as a JSON value.
nlohmann::ordered_json stationarity_json(const StationarityTest& t);

}  // namespace estimate
