// The surrogate-data test of a count file made with --surrogates: one
// statistic of the data and of each surrogate, over the same range and
// dimensions, and the data's rank among them. No I/O.
//
// The statistic is the mean local slope (ln C(r2) - ln C(r1)) / ln(r2/r1),
// averaged over dimensions: over the data's own scaling range and the
// dimensions of its estimate when it has one, otherwise (noise has no
// scaling range) over the default range and dimensions below; for the data
// and each surrogate alike. A surrogate with no pair below the range's foot
// has slope +inf (C rises from 0); none at its top either, NaN (a tie).
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "estimate/estimate.h"
#include "estimate/results_reader.h"
#include "surrogates/rank_test.h"

namespace estimate {

// The default range of the mean local slope, as level boundaries: r/rmax
// 0.10 to 0.40 (boundaries 48 and 64, two doublings). Large scales: at
// smaller ones IAAFT surrogates of a strongly transformed correlated noise
// (its cube, its exponential) differ from it, and the test rejects that
// noise far above alpha; over this range the measured rates are near alpha
// (docs/surrogates.md).
inline constexpr int kDefaultSlopeLevelLo = 48;
inline constexpr int kDefaultSlopeLevelHi = 64;
// Dimensions 2 to 4 when the file holds them (else as many of its own).
inline constexpr int kDefaultSlopeDimLo = 2;
inline constexpr int kDefaultSlopeDimHi = 4;

// The default dimensions for a file, {lo, hi} inclusive: those of
// kDefaultSlopeDimLo .. kDefaultSlopeDimHi that it holds, else (only
// dimension 1, or only dimensions above the default ones) as many from its
// first; {0, 0} for a file without dimensions.
//   dimensions 1 .. 10 -> {2, 4}; 1 -> {1, 1}; 6 .. 9 -> {6, 8}
std::pair<int, int> default_slope_dims(const ResultsFile& file);

// Where the statistic's range and dimensions come from.
enum class Statistic {
  kEstimateRange,  // the data's estimate
  kDefaultRange,   // the defaults above: the data has no estimate
  kGivenRange,     // the range given (--range), the default dimensions: the
                   // data has no estimate over it
};

struct SurrogateTest {
  std::string method;
  std::int64_t count = 0;
  std::uint64_t seed = 0;
  Statistic statistic = Statistic::kEstimateRange;
  int level_lo = 0;  // boundaries of the range, inclusive
  int level_hi = 0;
  int dim_lo = 0;
  int dim_hi = 0;
  double data = 0.0;
  std::vector<double> values;  // surrogate 0 first; NaN where none
  surrogates::RankTest test;
  // The local slopes of each surrogate at the statistic's dimensions, for
  // the figure; index l - 1 as in CorrelationSums::smooth_slope.
  std::vector<std::array<std::optional<double>, kBoundaryCount>> slopes;
  std::string reason;  // set when no test could be made (then no rank)
  // Where the data lies among the surrogates with a value: how many are
  // below it and how many above (ties are neither).
  std::int64_t below = 0;
  std::int64_t above = 0;
  // The stretch counted, when the surrogates were end-matched.
  std::optional<EndMatching> end_matching;
};

// "above" (every surrogate below the data), "below", or "among".
const char* data_side(const SurrogateTest& t);

// The mean over dimensions dim_lo..dim_hi of the slope of ln C between
// boundaries level_lo and level_hi: +inf if C(level_lo) is 0 in one of them,
// NaN if C(level_hi) is (or no dimension is in the range).
double mean_local_slope(const std::vector<CorrelationSums>& sums, int level_lo,
                        int level_hi, int dim_lo, int dim_hi);

// Preconditions: file.surrogates is set; `analysis` is analyse(file,
// options) and `range` is options.range.
SurrogateTest surrogate_test(
    const ResultsFile& file, const Analysis& analysis, surrogates::Side side,
    const std::optional<std::pair<double, double>>& range = std::nullopt,
    double alpha = surrogates::kDefaultAlpha);

// One sentence, e.g. "Surrogate test: 39 iaaft surrogates (seed 1), mean
// local slope over the data's scaling range r/rmax 0.0019 .. 0.2,
// dimensions 2 to 10: data 1.18, surrogates 2.55 .. inf; rank 1 of 40,
// one-sided p = 0.025: rejected at the 5 % level: ..."
std::string format_surrogate_test(const SurrogateTest& t);

// The "surrogates" member of corrsum-d2's --json object, as a JSON value.
nlohmann::ordered_json surrogate_test_json(const SurrogateTest& t);

}  // namespace estimate
