/*
 * Compares the two halves of a series by their close pairs and their values, and carries the
 * verdict into an analysis, a report paragraph and JSON. stationarity_test only reads its inputs
 * and gathers every number and flag in a StationarityTest, which the other functions here take as
 * their source. It has to run before apply_stationarity: the range, the dimensions and the
 * interval come from the estimate, which a refusal then clears.
 */
#include "estimate/stationarity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "estimate/surrogate_test.h"
#include "text/json.h"

namespace estimate {

namespace {

// Levels count from 1 and arrays from 0, so level 48 is element 47. Level 0 would become a huge
// unsigned index, which is why a level of 0, meaning none, is tested for before it gets here.
std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }
double r_of(int level) { return std::exp(boundary_log_r(level)); }

// The result points into sums and holds only while that vector is left unchanged; it is null when
// dimension m is absent.
const CorrelationSums* find(const std::vector<CorrelationSums>& sums, int m) {
  for (const CorrelationSums& s : sums) {
    if (s.dimension == m) return &s;
  }
  return nullptr;
}

// The pairs below each boundary of within-half pairs, pooled.
struct Pooled {
  std::array<double, kBoundaryCount> below{};
  double pairs = 0.0;
};

// Adds counts, not ratios, so a half with more pairs weighs more. Both arguments must belong to
// the same dimension.
Pooled pool(const CorrelationSums& a, const CorrelationSums& b) {
  Pooled p;
  p.pairs = a.pairs + b.pairs;
  for (std::size_t l = 0; l < p.below.size(); ++l) {
    p.below[l] = a.below[l] + b.below[l];
  }
  return p;
}

// For numbers that may be undefined or infinite: 2.034 gives "2.03", NaN gives "none".
std::string number(double v) {
  if (std::isnan(v)) return "none";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return fmt::format("{:.2f}", v);
}

}  // namespace

StationarityTest stationarity_test(const ResultsFile& file,
                                   const Analysis& analysis) {
  assert(file.stationarity);
  const StationarityEvidence& s = *file.stationarity;
  StationarityTest t;
  t.values = s.values;
  t.memory = s.memory;
  // The three lists run in parallel: second and cross need at least as many entries as first.
  for (std::size_t i = 0; i < s.first.size(); ++i) {
    t.first.push_back(correlation_sums(s.first[i]));
    t.second.push_back(correlation_sums(s.second[i]));
    t.cross.push_back(correlation_sums(s.cross[i]));
  }

  const Estimate& e = analysis.estimate;
  // With an estimate, the halves are compared over the very range and dimensions that produced it,
  // so that the cross pairs' D2 can be held against its interval.
  if (e.value) {
    t.level_lo = e.level_lo;
    t.level_hi = e.level_hi;
    t.dim_lo = e.dim_lo;
    t.dim_hi = e.dim_hi;
  } else {
    t.estimate_range = false;
    t.level_lo = kDefaultSlopeLevelLo;
    t.level_hi = kDefaultSlopeLevelHi;
    // A file without dimensions gives 0 to 0 here; the loop below then finds no sums and dims_used
    // stays 0.
    std::tie(t.dim_lo, t.dim_hi) = default_slope_dims(file);
  }

  double log_ratio = 0.0;
  double cross_slope = 0.0;
  double within_slope = 0.0;
  for (int m = t.dim_lo; m <= t.dim_hi; ++m) {
    const CorrelationSums* a = find(t.first, m);
    const CorrelationSums* b = find(t.second, m);
    const CorrelationSums* x = find(t.cross, m);
    // The negated comparison also skips a NaN count. Skipped dimensions leave the averages alone,
    // since these divide by dims_used and not by the width of the range.
    if (!a || !b || !x || !(x->pairs > 0.0)) continue;
    const Pooled w = pool(*a, *b);
    if (!(w.pairs > 0.0)) continue;
    int at = 0;
    // Takes the lowest boundary with enough pooled pairs: counts of 300, 1500 and 2400 at levels
    // 48, 49 and 50 give at = 50. The top level is left out, because starting there would make the
    // span below zero-length and the slopes a division by zero.
    for (int l = t.level_lo; l < t.level_hi; ++l) {
      if (w.below[index_of(l)] >= kMinWithinPairs) {
        at = l;
        break;
      }
    }
    if (at == 0) continue;
    // At least kMinWithinPairs pairs lie below this boundary, so cw is positive and its logarithm
    // finite.
    const double cw = w.below[index_of(at)] / w.pairs;
    // No cross pair at all: half a pair, so that the ratio stays finite.
    const double cx = std::max(x->below[index_of(at)], 0.5) / x->pairs;
    log_ratio += std::log(cx / cw);
    const double span = boundary_log_r(t.level_hi) - boundary_log_r(at);
    // Starts from cx, so a count of 0 at the foot enters as half a pair: with 40 pairs at the top
    // and a span of ln 4 the slope is ln(40 / 0.5) / ln 4, about 3.16. With no cross pair below
    // the top either, the logarithm is -inf and so is the mean, which number() prints as "-inf".
    cross_slope +=
        (std::log(x->below[index_of(t.level_hi)] / x->pairs) - std::log(cx)) /
        span;
    within_slope +=
        (std::log(w.below[index_of(t.level_hi)] / w.pairs) - std::log(cw)) /
        span;
    ++t.dims_used;
  }
  if (t.dims_used > 0) {
    // Averaging logarithms gives a geometric mean: ratios of 0.4 and 0.1 make 0.2, not 0.25.
    t.ratio = std::exp(log_ratio / t.dims_used);
    t.cross_slope = cross_slope / t.dims_used;
    t.within_slope = within_slope / t.dims_used;
  }
  // mean_local_slope asserts a range of two different levels. For a narrower one the halves' own
  // slopes stay NaN and print as "none".
  if (t.level_lo < t.level_hi) {
    t.first_slope =
        mean_local_slope(t.first, t.level_lo, t.level_hi, t.dim_lo, t.dim_hi);
    t.second_slope =
        mean_local_slope(t.second, t.level_lo, t.level_hi, t.dim_lo, t.dim_hi);
  }

  // A NaN ratio compares false, so a comparison that could not be made never counts as
  // nonstationary. A ratio equal to the limit passes too.
  t.nonstationary = t.ratio < kCrossRatioLimit;
  t.values_differ = s.values.p < kValuesAlpha;
  t.random_walk = s.memory.random_walk;
  // The cross pairs' D2 against the interval (NaN when no dimension was
  // used: then the ratio is NaN too and nothing follows).
  const bool outside = e.value && t.dims_used > 0 &&
                       !(t.cross_slope >= e.lo && t.cross_slope <= e.hi);
  // A random walk is refused whatever the halves show. Otherwise a refusal takes both signs: with
  // an interval of 1.9 to 2.2 and a cross D2 of 1.2, a ratio of 0.1 refuses the estimate, while a
  // ratio of 0.6 only sets cross_outside.
  if (t.random_walk) {
    t.refusal = fmt::format(
        "the series looks like a random walk (its autocorrelation stays "
        "above 1/e for all {} lags examined, n/25): a dimension of it "
        "measures its length, not its dynamics; analyse the differences of "
        "the series",
        t.memory.horizon);
  } else if (t.nonstationary && outside) {
    t.refusal = fmt::format(
        "the halves of the series disagree beyond the interval: pairs "
        "across the halves are {:.2g} times as frequent at small r as pairs "
        "within them, and their D2 {} lies outside {:.2f} .. {:.2f} (the "
        "series is not stationary)",
        t.ratio, number(t.cross_slope), e.lo, e.hi);
  } else {
    t.cross_outside = outside && !t.nonstationary;
  }
  return t;
}

// Each flag adds its own warning, so one series may collect several. Calling this twice would add
// them twice. The analysis must be the one t was computed from, since the interval quoted below is
// read from it.
void apply_stationarity(const StationarityTest& t, Analysis& analysis) {
  if (t.random_walk) {
    analysis.warnings.push_back(
        {"random-walk",
         fmt::format("the series looks like a random walk: its "
                     "autocorrelation does not fall to 1/e within {} lags "
                     "(n/25); analyse its increments (the differences of the "
                     "series) instead",
                     t.memory.horizon)});
  }
  if (t.nonstationary) {
    analysis.warnings.push_back(
        {"nonstationary",
         fmt::format("the series is not stationary: pairs of vectors across "
                     "its two halves are {:.2g} times as frequent at small r "
                     "as pairs within a half (below {} means the halves lie "
                     "in different places)",
                     t.ratio, kCrossRatioLimit)});
  }
  if (t.values_differ) {
    analysis.warnings.push_back(
        {"nonstationary-values",
         fmt::format("the values of the two halves of the series differ: "
                     "Kolmogorov-Smirnov distance {:.3f}, p = {:.2g} at "
                     "effective sizes {:.0f} and {:.0f} (the autocorrelation "
                     "time taken into account)",
                     t.values.distance, t.values.p, t.values.effective_first,
                     t.values.effective_second)});
  }
  if (t.cross_outside) {
    // cross_outside is set only where there is no refusal, so the interval is still in force when
    // it is quoted here.
    const Estimate& e = analysis.estimate;
    analysis.warnings.push_back(
        {"halves-disagree",
         fmt::format("pairs of vectors across the two halves of the series "
                     "give D2 = {}, outside the interval {:.2f} .. {:.2f} "
                     "(pairs within a half give {}): the estimate depends on "
                     "which stretch of the series its pairs come from, as in "
                     "a series that mixes slowly or drifts a little; the "
                     "interval is too narrow",
                     number(t.cross_slope), e.lo, e.hi,
                     number(t.within_slope))});
  }
  // Without a refusal the warnings are all that changes, and the estimate stands.
  if (t.refusal.empty()) return;
  Estimate& e = analysis.estimate;
  // Only the value is cleared; the levels and the interval keep their old numbers, so code that
  // reads an Estimate must look at value first.
  e.value.reset();
  e.reason = t.refusal;
  analysis.takens.value.reset();
  // The length warning speaks of the interval, which the refusal withdraws.
  std::erase_if(analysis.warnings,
                [](const Warning& w) { return w.code == "short-series"; });
}

std::string format_stationarity(const StationarityTest& t) {
  std::string out = fmt::format(
      "Stationarity: the two halves of the {} values; over {} r/rmax {:.2g} "
      ".. {:.2g}, dimensions {} to {}: ",
      t.values.first + t.values.second,
      t.estimate_range ? "the scaling range" : "the default range",
      r_of(t.level_lo), r_of(t.level_hi), t.dim_lo, t.dim_hi);
  // The ratio and the cross and within slopes are NaN in this case, so the sentence gives the
  // cause instead of the numbers.
  if (t.dims_used == 0) {
    out += fmt::format(
        "too few pairs within the halves (fewer than {:.0f} below the top "
        "of the range) to compare",
        kMinWithinPairs);
  } else {
    out += fmt::format(
        "pairs across the halves are {:.2g} times as frequent at small r as "
        "pairs within them ({}: the test warns below {}); D2 of the cross "
        "pairs {}, of the pairs within {}; each half's own {} and {}",
        t.ratio, t.nonstationary ? "not stationary" : "stationary",
        kCrossRatioLimit, number(t.cross_slope), number(t.within_slope),
        number(t.first_slope), number(t.second_slope));
  }
  // Added in both cases, because the test of the values does not depend on the pair counts.
  out += fmt::format(
      ". Values: Kolmogorov-Smirnov distance {:.3f} between the halves, p = "
      "{:.2g} at effective sizes {:.0f} and {:.0f} (autocorrelation time "
      "{}).\n",
      t.values.distance, t.values.p, t.values.effective_first,
      t.values.effective_second,
      t.memory.decay_time ? fmt::format("{:.1f}", *t.memory.decay_time)
                          : fmt::format("beyond {} lags", t.memory.horizon));
  return out;
}

// Ranges are written as r/rmax, not as levels. The ratio and the slopes go through json_number
// because they can be NaN or infinite, for which JSON has no number. "dims" is the range asked
// for, even if some of its dimensions were skipped.
nlohmann::ordered_json stationarity_json(const StationarityTest& t) {
  using nlohmann::ordered_json;
  ordered_json j;
  j["range"] = {r_of(t.level_lo), r_of(t.level_hi)};
  j["dims"] = {t.dim_lo, t.dim_hi};
  j["default_range"] = !t.estimate_range;
  j["ratio"] = text::json_number(t.ratio);
  j["ratio_limit"] = kCrossRatioLimit;
  j["cross_d2"] = text::json_number(t.cross_slope);
  j["within_d2"] = text::json_number(t.within_slope);
  j["first_d2"] = text::json_number(t.first_slope);
  j["second_d2"] = text::json_number(t.second_slope);
  j["ks"] = t.values.distance;
  j["p"] = t.values.p;
  j["effective"] = {t.values.effective_first, t.values.effective_second};
  j["decay"] = t.memory.decay_time ? ordered_json(*t.memory.decay_time)
                                   : ordered_json(nullptr);
  j["random_walk"] = t.random_walk;
  j["nonstationary"] = t.nonstationary;
  j["values_differ"] = t.values_differ;
  j["refused"] = !t.refusal.empty();
  return j;
}

}  // namespace estimate
