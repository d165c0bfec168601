#include "estimate/estimate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "embedding/embedding.h"
#include "engine/grid.h"

namespace estimate {
namespace {

constexpr int kTopLevel = engine::kMiddleLevel;  // the double-width level
// A scaling range spans at least two doublings of distance.
constexpr int kMinRangeSteps = 2 * kStepsPerDoubling;
// Local slopes are fitted over one doubling, which averages the ripple of
// lacunar sets over most of its period and the noise of single steps.
constexpr int kHalfWindowSteps = kStepsPerDoubling / 2;
// Fewer pairs below a boundary make ln C too noisy to fit.
constexpr double kMinPairsBelow = 100.0;
// The epsilon added to squared distances shifts ln r by at most
// -ln(1 - 1/16) / 2 = 0.032, a third of a level step, where eps / zmax is
// below r^2 / 16.
constexpr double kEpsilonFloorFactor = 16.0;
constexpr double kEpsilon = engine::kDistanceEpsilon;
// The plateau tolerance: local slopes within 10 % of the fit, at least 0.1,
// but at most 25 % of it where D is small: 0.1 would be a third of D = 0.3
// (see docs/dimension.md for the measurements).
constexpr double kToleranceAbsolute = 0.1;
constexpr double kToleranceRelative = 0.1;
constexpr double kToleranceSmallRelative = 0.25;
// Saturation: D2(m) may grow or fall by at most 1.5 % of its value per
// dimension.
constexpr double kMaxGrowth = 0.015;
// A pile of at least this many pairs in the lowest occupied level, with a
// doubling of empty levels above it, is ties: identical vectors (or closer
// than the grid can tell), not the bottom of a power law.
constexpr double kMinTies = kMinPairsBelow;
// Level 1 holds every pair below the grid; a share this large of them says
// that the bulk of the pairs lies there.
constexpr double kBelowGridShare = 0.05;
// Above C = 0.3 the size of the set bends C towards 1: no range reaches it.
constexpr double kMaxC = 0.3;
// The fits over the two halves of a range may differ by this fraction of
// the tolerance: more is a trend.
constexpr double kTrendFraction = 1.0;
// Intervals reach this many statistical errors beyond the spread.
constexpr double kCoverage = 2.0;
// Occupied levels spanning less than this many steps cannot show a range.
constexpr int kFewLevelsSteps = 3 * kStepsPerDoubling;
// The estimate nears the bound 2 log10 N beyond this fraction of it.
constexpr double kLimitFraction = 0.75;
// Smith (1988, Phys. Lett. A 133, 283): N >= 42^D points estimate a
// dimension D to about 5 %; fewer bias the estimate low.
constexpr double kPointsPerDimension = 42.0;
// ... and a D2 at that limit is itself estimated up to 5 % low, so an
// interval reaching 95 % of the limit does not exclude a D2 at or above it.
constexpr double kSmithAccuracy = 0.05;
// --range edges match a boundary within the precision it is printed with.
constexpr double kRangeTolerance = 1e-3;

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

using engine::step_index;

// The boundary `steps` steps from `level`, or 0 outside 1..99.
int offset_boundary(int level, int steps) {
  int target = step_index(level) + steps;
  if (target == 0) target = steps > 0 ? 1 : -1;
  const int l = target < 0 ? target + kTopLevel : target + kTopLevel - 1;
  return l >= 1 && l <= kBoundaryCount ? l : 0;
}

double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) /
         static_cast<double>(v.size());
}

bool usable(const CorrelationSums& s, int level) {
  const double below = s.below[index_of(level)];
  return level >= s.floor_level && level <= s.counted_to &&
         below >= kMinPairsBelow && below < s.pairs && below <= kMaxC * s.pairs;
}

bool all_usable(const CorrelationSums& s, int lo, int hi) {
  for (int l = lo; l <= hi; ++l) {
    if (!usable(s, l)) return false;
  }
  return true;
}

double fit_slope(const CorrelationSums& s, int lo, int hi) {
  std::vector<double> x;
  std::vector<double> y;
  for (int l = lo; l <= hi; ++l) {
    x.push_back(boundary_log_r(l));
    y.push_back(std::log(s.c[index_of(l)]));
  }
  return detail::fit_line(x, y).slope;
}

// The boundary halfway (in steps) between lo and hi.
int middle_boundary(int lo, int hi) {
  return offset_boundary(lo, steps_between(lo, hi) / 2);
}

struct Plateau {
  bool ok = false;
  double value = 0.0;
  double deviation = 0.0;  // largest |local slope - value|
};

// True when half a doubling or more of boundaries lo..hi adds no pairs: an
// empty stretch of the grid (ties, a few distinct values) has slope 0
// without being a scaling range.
bool has_empty_stretch(const CorrelationSums& s, int lo, int hi) {
  for (int l = lo; l <= hi; ++l) {
    const int end = offset_boundary(l, kHalfWindowSteps);
    if (end == 0 || end > hi) break;
    if (s.below[index_of(end)] <= s.below[index_of(l)]) return true;
  }
  return false;
}

// The plateau test of one dimension on boundaries lo..hi.
Plateau plateau(const CorrelationSums& s, int lo, int hi) {
  Plateau p;
  if (steps_between(lo, hi) < kMinRangeSteps || !all_usable(s, lo, hi) ||
      has_empty_stretch(s, lo, hi)) {
    return p;
  }
  p.value = fit_slope(s, lo, hi);
  const double tol = slope_tolerance(p.value);
  for (int l = lo; l <= hi; ++l) {
    if (steps_between(lo, l) < kHalfWindowSteps ||
        steps_between(l, hi) < kHalfWindowSteps) {
      continue;
    }
    const auto& local = s.smooth_slope[index_of(l)];
    if (!local) return p;
    p.deviation = std::max(p.deviation, std::fabs(*local - p.value));
    if (p.deviation > tol) return p;
  }
  const int mid = middle_boundary(lo, hi);
  const double trend = fit_slope(s, mid, hi) - fit_slope(s, lo, mid);
  if (std::fabs(trend) > kTrendFraction * tol) return p;
  p.ok = true;
  return p;
}

struct RangeChoice {
  int lo = 0;
  int hi = 0;
};

// The mean of the dimensions' plateau values on lo..hi, where every one of
// them passes the plateau test there.
std::optional<double> common_plateau(
    const std::vector<const CorrelationSums*>& used, int lo, int hi) {
  std::vector<double> v;
  for (const CorrelationSums* s : used) {
    const Plateau p = plateau(*s, lo, hi);
    if (!p.ok) return std::nullopt;
    v.push_back(p.value);
  }
  return mean_of(v);
}

// The longest range that passes the plateau test in every dimension given;
// among equally long ones, the smallest largest deviation. With `own` (a
// fit per dimension, or null), a range must also give each dimension a fit
// inside that dimension's own interval: one range that suits them all but
// gives a value none of them shows on its own is not their scaling range.
std::optional<RangeChoice> choose_range(
    const std::vector<const CorrelationSums*>& used,
    const std::vector<const RangeFit*>& own = {}) {
  std::optional<RangeChoice> best;
  int best_steps = 0;
  double best_deviation = 0.0;
  for (int a = 1; a <= kBoundaryCount; ++a) {
    for (int b = kBoundaryCount; b > a; --b) {
      const int steps = steps_between(a, b);
      if (steps < kMinRangeSteps || steps < best_steps) break;
      double deviation = 0.0;
      bool ok = true;
      for (std::size_t i = 0; i < used.size(); ++i) {
        const Plateau p = plateau(*used[i], a, b);
        if (!p.ok || (!own.empty() && own[i] &&
                      (p.value < own[i]->lo || p.value > own[i]->hi))) {
          ok = false;
          break;
        }
        deviation = std::max(deviation, p.deviation);
      }
      if (!ok) continue;
      if (!best || steps > best_steps || deviation < best_deviation) {
        best = RangeChoice{a, b};
        best_steps = steps;
        best_deviation = deviation;
      }
    }
  }
  return best;
}

// The fits whose spread the interval shows: the range, its halves, and the
// range shifted down and up by a doubling where those boundaries are usable.
std::vector<double> range_variants(const CorrelationSums& s, int lo, int hi) {
  std::vector<double> v = {fit_slope(s, lo, hi)};
  const int mid = middle_boundary(lo, hi);
  if (mid > lo && mid < hi) {
    v.push_back(fit_slope(s, lo, mid));
    v.push_back(fit_slope(s, mid, hi));
  }
  for (const int shift : {-kStepsPerDoubling, kStepsPerDoubling}) {
    const int a = offset_boundary(lo, shift);
    const int b = offset_boundary(hi, shift);
    if (a != 0 && b != 0 && all_usable(s, a, b))
      v.push_back(fit_slope(s, a, b));
  }
  return v;
}

// The statistical error of a fit: the pairs of one vector are not
// independent, so at most one independent observation per vector counts.
double statistical_error(const CorrelationSums& s, int lo, int hi,
                         double value) {
  const double pairs = s.below[index_of(hi)] - s.below[index_of(lo)];
  const double independent = std::min(pairs, std::max(s.vectors, 1.0));
  return std::fabs(value) / std::sqrt(std::max(independent, 1.0));
}

RangeFit fit_with_interval(const CorrelationSums& s, int lo, int hi) {
  RangeFit f;
  f.level_lo = lo;
  f.level_hi = hi;
  const std::vector<double> v = range_variants(s, lo, hi);
  f.value = v.front();
  f.stat_error = statistical_error(s, lo, hi, f.value);
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  // A dimension is not negative.
  f.lo = std::max(0.0, *mn - kCoverage * f.stat_error);
  f.hi = *mx + kCoverage * f.stat_error;
  return f;
}

std::string r_text(int level) {
  return fmt::format("{:.2g}", std::exp(boundary_log_r(level)));
}

// Why one dimension has no plateau.
std::string no_plateau_reason(const CorrelationSums& s) {
  if (s.status == SlopeStatus::kNoPairs) return "no pairs";
  if (s.status == SlopeStatus::kOneLevel) {
    return "all pairs in one level (level " + std::to_string(s.lowest_level) +
           ")";
  }
  const int lo = std::min(s.lowest_level, kBoundaryCount);
  const int hi = std::min(s.highest_level, kBoundaryCount);
  if (steps_between(lo, hi) < kFewLevelsSteps) {
    return fmt::format(
        "all pairs in a few levels ({} to {}, r/rmax {} to {}): the levels "
        "are relative to the largest vector norm, so a series with a large "
        "offset crowds into them; subtract the mean or count with "
        "corrsum-count",
        s.lowest_level, s.highest_level, r_text(lo), r_text(hi));
  }
  int run = 0;
  int longest = 0;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    if (usable(s, l) && l > 1 && usable(s, l - 1)) {
      run += steps_between(l - 1, l);
    } else {
      run = 0;
    }
    longest = std::max(longest, run);
  }
  // Level 1 holds every pair below the grid: when it holds many, say so.
  std::string below_grid;
  const double share = s.pairs > 0.0 ? s.below[0] / s.pairs : 0.0;
  if (share >= kBelowGridShare) {
    below_grid = fmt::format(
        "; {:.0f} % of the pairs lie in level 1, below r/rmax {}, the grid's "
        "lowest boundary: the bulk of the pairs lies below the grid (a few "
        "large values, spikes, set the scale)",
        100.0 * share, r_text(1));
  }
  if (longest < kMinRangeSteps) {
    return "too few pairs: no 2 doublings of r where every boundary has 100 "
           "pairs or more below it, C at most 0.3 and lies above the epsilon "
           "floor" +
           below_grid;
  }
  bool filled = false;
  for (int a = 1; a <= kBoundaryCount && !filled; ++a) {
    const int b = offset_boundary(a, kMinRangeSteps);
    filled = b != 0 && all_usable(s, a, b) && !has_empty_stretch(s, a, b);
  }
  if (!filled) {
    return "empty levels: the usable boundaries add no pairs over half a "
           "doubling or more (ties, or a series of few distinct values), and "
           "an empty stretch of the grid is not a scaling range" +
           below_grid;
  }
  return "the local slopes drift: no 2 doublings where they stay within the "
         "tolerance of their fit without a trend" +
         below_grid;
}

std::optional<std::pair<int, int>> fixed_levels(
    std::pair<double, double> range) {
  int lo = 0;
  int hi = 0;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double r = std::exp(boundary_log_r(l));
    if (r >= range.first * (1.0 - kRangeTolerance) &&
        r <= range.second * (1.0 + kRangeTolerance)) {
      if (lo == 0) lo = l;
      hi = l;
    }
  }
  if (lo == 0 || hi == lo) return std::nullopt;
  return std::pair{lo, hi};
}

DimensionEstimate estimate_dimension(
    const CorrelationSums& s, const std::optional<std::pair<int, int>>& fixed,
    bool range_given) {
  DimensionEstimate d;
  d.dimension = s.dimension;
  if (range_given) {
    if (!fixed) {
      d.reason = "fewer than two level boundaries in the range given";
      return d;
    }
    for (int l = fixed->first; l <= fixed->second; ++l) {
      if (s.c[index_of(l)] <= 0.0 || s.c[index_of(l)] >= 1.0) {
        d.reason = "C is 0 or 1 at boundary " + std::to_string(l);
        return d;
      }
    }
    d.fit = fit_with_interval(s, fixed->first, fixed->second);
    return d;
  }
  const std::optional<RangeChoice> r = choose_range({&s});
  if (!r) {
    d.reason = no_plateau_reason(s);
    return d;
  }
  d.fit = fit_with_interval(s, r->lo, r->hi);
  return d;
}

std::string values_text(const std::vector<DimensionEstimate>& dims) {
  std::string out;
  for (const DimensionEstimate& d : dims) {
    if (!out.empty()) out += ", ";
    out += d.fit ? fmt::format("{:.2f}", d.fit->value) : std::string("none");
  }
  return out;
}

// The saturated dimensions: the lowest m0 from which every dimension up to
// the highest with a value has one, their intervals share a point, D2(m)
// settles: it neither grows nor falls with m (least-squares change per
// dimension at most kMaxGrowth of the value), and lies clearly below m0 (an
// embedding the set does not fill), and no dimension just below lies wholly
// above them. At least three dimensions when three have values.
std::optional<std::pair<std::size_t, std::size_t>> saturated(
    const std::vector<DimensionEstimate>& dims) {
  std::size_t top = dims.size();
  std::size_t with_values = 0;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (dims[i].fit) {
      top = i;
      ++with_values;
    }
  }
  if (top == dims.size()) return std::nullopt;
  const std::size_t needed = std::min<std::size_t>(3, with_values);
  if (needed < 2) return std::nullopt;
  std::size_t first = top + 1;
  while (first > 0 && dims[first - 1].fit) --first;
  for (; first + needed <= top + 1; ++first) {
    const RangeFit& f0 = *dims[first].fit;
    if (f0.value > dims[first].dimension - slope_tolerance(f0.value)) continue;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = -lo;
    std::vector<double> m;
    std::vector<double> v;
    for (std::size_t i = first; i <= top; ++i) {
      lo = std::max(lo, dims[i].fit->lo);
      hi = std::min(hi, dims[i].fit->hi);
      m.push_back(dims[i].dimension);
      v.push_back(dims[i].fit->value);
    }
    if (lo > hi) continue;
    // The delay vectors of dimension m - 1 are a projection of those of
    // dimension m, and a projection cannot show more dimension than the
    // whole: a dimension just below whose whole interval lies above every
    // one of the block's is no saturation reached from below.
    if (first > 0 && dims[first - 1].fit) {
      double top_of_block = 0.0;
      for (std::size_t i = first; i <= top; ++i) {
        top_of_block = std::max(top_of_block, dims[i].fit->hi);
      }
      if (dims[first - 1].fit->lo > top_of_block) continue;
    }
    const double growth = detail::fit_line(m, v).slope;
    if (std::fabs(growth) > kMaxGrowth * mean_of(v)) continue;
    return std::pair{first, top};
  }
  return std::nullopt;
}

// The statistical error of the local slope at boundary l: that of ln C at
// the lower end of its doubling, 1 / sqrt(K) for K pairs below it (at most
// one independent observation per vector), over the doubling's ln 2.
double slope_noise(const CorrelationSums& s, int level) {
  const int start = offset_boundary(level, -kHalfWindowSteps);
  const double below = s.below[index_of(start == 0 ? level : start)];
  const double independent = std::min(below, std::max(s.vectors, 1.0));
  return 1.0 / (std::sqrt(std::max(independent, 1.0)) * std::log(2.0));
}

// What the scales below the range say against its interval. Local slopes
// that stay above it over a doubling or more, or a scaling range below it
// (one that passes the plateau test in every dimension used) whose fit lies
// above it: at scales the data barely reach, the set shows more of its
// dimension, so the estimate is a lower bound and a warning says so. A
// slope counts as above the interval by more than twice its statistical
// error. A
// range below whose fit lies under the interval gets a warning too. A brief
// rise, shorter than a doubling, is a warning of its own where it is above
// the interval by more than twice its error, else a note.
void check_below(Analysis& a, const std::vector<const CorrelationSums*>& used,
                 bool search_ranges, double fits_hi) {
  const Estimate& e = a.estimate;
  for (const CorrelationSums* s : used) {
    int start = 0;
    double top = 0.0;
    for (int l = 1; l < e.level_lo; ++l) {
      const auto& v = s->smooth_slope[index_of(l)];
      if (!v || *v <= fits_hi + kCoverage * slope_noise(*s, l)) {
        start = 0;
        continue;
      }
      if (start == 0) {
        start = l;
        top = 0.0;
      }
      top = std::max(top, *v);
      if (steps_between(start, l) >= kStepsPerDoubling) {
        a.warnings.push_back(
            {"lower-bound",
             fmt::format("below the range the local slopes of dimension {} "
                         "stay above the interval from r/rmax {} to {}, up "
                         "to {:.2f}: read D2 as a lower bound; with more "
                         "data the estimate may be higher",
                         s->dimension, r_text(start), r_text(l), top)});
        return;
      }
    }
  }
  if (search_ranges) {
    for (int hi = e.level_lo; hi > 1; --hi) {
      for (int lo = 1; steps_between(lo, hi) >= kMinRangeSteps; ++lo) {
        const std::optional<double> common = common_plateau(used, lo, hi);
        if (!common) continue;
        const double value = *common;
        if (value > fits_hi || value < e.lo) {
          a.warnings.push_back(
              {value > fits_hi ? "lower-bound" : "ranges-disagree",
               fmt::format(
                   "another scaling range below the one chosen, r/rmax {} to "
                   "{}, gives D2 = {:.2f}, {} the interval{}",
                   r_text(lo), r_text(hi), value,
                   value > fits_hi ? "above" : "below",
                   value > fits_hi
                       ? ": read D2 as a lower bound; with more data "
                         "the estimate may be higher"
                       : ": the data show no one scaling range")});
          return;
        }
      }
    }
    // Above the range the size of the set bends the slopes down, so a
    // range there with a lower value is expected; one with a higher value
    // is not, and the interval does not hold it.
    for (int lo = e.level_hi; lo < kBoundaryCount; ++lo) {
      for (int hi = kBoundaryCount; steps_between(lo, hi) >= kMinRangeSteps;
           --hi) {
        const std::optional<double> common = common_plateau(used, lo, hi);
        if (!common) continue;
        const double value = *common;
        if (value > fits_hi) {
          a.warnings.push_back(
              {"ranges-disagree",
               fmt::format("another scaling range above the one chosen, r/rmax "
                           "{} to {}, gives D2 = {:.2f}, above the interval, "
                           "where the size of the set bends the slopes down: "
                           "the data show no one scaling range",
                           r_text(lo), r_text(hi), value)});
          return;
        }
      }
    }
  }
  // A brief rise, shorter than a doubling: where it lies above the interval
  // by more than twice its error the data do not exclude a higher D2 at the
  // smaller scales (a finite series resolves them last), so it is a
  // warning; within its error it is only noted. A slope above the largest
  // D2 the dimension's N vectors can estimate (ln N / ln 42, Smith 1988) is
  // no measurement of the set: the scatter of the few pairs at small r.
  const CorrelationSums* noted = nullptr;
  double noted_value = 0.0;
  for (const CorrelationSums* s : used) {
    const double resolved =
        std::log(std::max(s->vectors, 2.0)) / std::log(kPointsPerDimension);
    const auto rises = [&](int l) {
      const auto& w = s->smooth_slope[index_of(l)];
      return w && *w > fits_hi + kCoverage * slope_noise(*s, l) &&
             *w <= resolved;
    };
    for (int l = 1; l < e.level_lo; ++l) {
      const auto& v = s->smooth_slope[index_of(l)];
      if (!v || *v <= fits_hi) continue;
      if (rises(l)) {
        int last = l;
        double top = *v;
        for (int k = l + 1; k < e.level_lo && rises(k); ++k) {
          last = k;
          top = std::max(top, *s->smooth_slope[index_of(k)]);
        }
        a.warnings.push_back(
            {"small-scale-rise",
             fmt::format("below the range the local slopes of dimension {} "
                         "rise to {:.2f} from r/rmax {} to {}, above the "
                         "interval by more than twice their error, for less "
                         "than a doubling: the data do not exclude a higher "
                         "D2 at smaller scales; a longer series would show "
                         "whether the rise lasts",
                         s->dimension, top, r_text(l), r_text(last))});
        return;
      }
      if (!noted) {
        noted = s;
        noted_value = *v;
      }
    }
  }
  if (noted) {
    a.notes.push_back(fmt::format(
        "below the range the local slopes of dimension {} rise to {:.2f}, "
        "above the interval, for less than a doubling and within twice their "
        "error",
        noted->dimension, noted_value));
  }
}

// The ties of the dimensions, in one warning: the share in the lowest
// dimension and in the highest that has them. Only when the lowest
// dimension has them: a few distinct values tie there first, while the
// recurrences of a rotation (a sine: the three distances of the circle)
// pile up in the higher dimensions alone.
void warn_ties(Analysis& a) {
  if (a.sums.empty() || a.sums.front().ties <= 0.0) return;
  const CorrelationSums* first = &a.sums.front();
  const CorrelationSums* last = first;
  for (const CorrelationSums& s : a.sums) {
    if (s.ties > 0.0) last = &s;
  }
  std::string text =
      fmt::format("ties: {:.2g} % of the pairs of dimension {}",
                  100.0 * first->ties / first->pairs, first->dimension);
  if (last != first) {
    text += fmt::format(" ({:.2g} % of dimension {})",
                        100.0 * last->ties / last->pairs, last->dimension);
  }
  text += fmt::format(
      " lie in level {} with a doubling or more of empty levels above them: "
      "identical or nearly identical vectors, as a series of few distinct "
      "values (rounded or quantised data) gives",
      first->lowest_level);
  if (first->above_ties_level != 0) {
    text += fmt::format("; no scale below r/rmax {} is seen",
                        r_text(first->above_ties_level));
  }
  a.warnings.push_back({"ties", text});
}

void combine(Analysis& a, const std::vector<const CorrelationSums*>& used,
             const std::vector<const DimensionEstimate*>& fits,
             const std::optional<std::pair<int, int>>& fixed) {
  Estimate& e = a.estimate;
  e.dim_lo = used.front()->dimension;
  e.dim_hi = used.back()->dimension;
  std::optional<RangeChoice> common;
  if (fixed) {
    common = RangeChoice{fixed->first, fixed->second};
  } else {
    // One range for the saturated dimensions, consistent with their own
    // fits; failing that, for the upper ones (at least two), whose plateaus
    // are the longest.
    for (std::size_t drop = 0; !common && drop + 2 <= used.size(); ++drop) {
      std::vector<const RangeFit*> own;
      for (std::size_t i = drop; i < fits.size(); ++i) {
        own.push_back(fits[i]->fit ? &*fits[i]->fit : nullptr);
      }
      common = choose_range(
          std::vector<const CorrelationSums*>(
              used.begin() + static_cast<std::ptrdiff_t>(drop), used.end()),
          own);
    }
  }
  std::vector<double> values;
  std::vector<double> variants;
  double stat = 0.0;
  if (common) {
    for (const CorrelationSums* s : used) {
      if (!all_usable(*s, common->lo, common->hi)) continue;
      if (values.empty()) e.dim_lo = s->dimension;
      const std::vector<double> v = range_variants(*s, common->lo, common->hi);
      values.push_back(v.front());
      variants.insert(variants.end(), v.begin(), v.end());
      stat = std::max(stat,
                      statistical_error(*s, common->lo, common->hi, v.front()));
    }
    e.level_lo = common->lo;
    e.level_hi = common->hi;
  } else {
    // No range suits every dimension at once: each keeps its own.
    e.level_lo = kBoundaryCount;
    e.level_hi = 1;
    for (const DimensionEstimate* d : fits) {
      values.push_back(d->fit->value);
      e.level_lo = std::min(e.level_lo, d->fit->level_lo);
      e.level_hi = std::max(e.level_hi, d->fit->level_hi);
    }
    a.notes.push_back(
        "no one range suits two or more saturated dimensions; each keeps its "
        "own and the range shown spans them all");
    e.common_range = false;
  }
  if (values.empty()) {
    for (const DimensionEstimate* d : fits) values.push_back(d->fit->value);
  }
  e.value = mean_of(values);
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const double v : variants) {
    lo = std::min(lo, v - kCoverage * stat);
    hi = std::max(hi, v + kCoverage * stat);
  }
  double own_top = hi;
  for (const DimensionEstimate* d : fits) {
    if (!d->fit) continue;
    // Each saturated dimension's own range is an acceptable range of that
    // dimension, and its halves and shifts move its fit as they move the
    // common fit. A finite series biases D2 low, so the top of its own
    // interval is a value the data cannot exclude: the interval reaches
    // it. Below, its own fit less the statistical error suffices.
    own_top = std::max(own_top, d->fit->hi);
    if (common) {
      lo = std::min(lo, d->fit->value - kCoverage * d->fit->stat_error);
      hi = std::max(hi, d->fit->value + kCoverage * d->fit->stat_error);
    } else {
      // Each dimension keeps its own range, so the spread of its own
      // halves and shifts is the estimate's too: its whole interval.
      lo = std::min(lo, d->fit->lo);
      hi = std::max(hi, d->fit->hi);
    }
  }
  e.lo = std::max(0.0, std::min(lo, *e.value));
  e.hi = std::max(own_top, *e.value);
  // The scales below and above the range are read against the fits'
  // interval before that allowance: the allowance reaches up for the bias,
  // it is no evidence that a higher slope elsewhere belongs to the range.
  check_below(a, used, common && !fixed, std::max(hi, *e.value));
}

void takens(Analysis& a, const std::vector<const CorrelationSums*>& used,
            const std::vector<DimensionCounts>& counts) {
  TakensEstimate& t = a.takens;
  const Estimate& e = a.estimate;
  if (!e.value || !e.common_range) return;
  t.level_lo = e.level_lo;
  const auto counts_of = [&](const CorrelationSums* s) {
    const DimensionCounts* found = &counts.front();
    for (const DimensionCounts& c : counts) {
      if (c.dimension == s->dimension) {
        found = &c;
        break;
      }
    }
    std::array<double, kLevelCount> bins{};
    for (std::size_t l = 0; l < bins.size(); ++l) {
      bins[l] = static_cast<double>(found->counts[l]);
    }
    return bins;
  };
  const int first = offset_boundary(t.level_lo, kStepsPerDoubling);
  if (first == 0) return;
  for (int l = first; l <= kBoundaryCount; ++l) {
    std::vector<double> v;
    for (const CorrelationSums* s : used) {
      if (!usable(*s, l)) break;
      const auto value = detail::binned_takens(counts_of(s), t.level_lo, l);
      if (!value) break;
      v.push_back(*value);
    }
    if (v.size() != used.size()) break;
    t.by_cutoff[index_of(l)] = mean_of(v);
  }
  // The cutoff: the largest r0 whose estimate the cutoffs of the two
  // doublings below it match within half the tolerance. Above the scaling
  // range the estimate turns with r0, so this keeps r0 inside it while
  // using as many pairs as it can.
  int cutoff = 0;
  for (int l = kBoundaryCount; l >= first && cutoff == 0; --l) {
    const auto& tl = t.by_cutoff[index_of(l)];
    if (!tl) continue;
    const int start = offset_boundary(l, -kMinRangeSteps);
    if (start < first) continue;
    bool stable = true;
    for (int k = start; k < l && stable; ++k) {
      const auto& tk = t.by_cutoff[index_of(k)];
      stable = tk && std::fabs(*tk - *tl) <= 0.5 * slope_tolerance(*tl);
    }
    if (stable) cutoff = l;
  }
  if (cutoff == 0) {
    a.notes.push_back(
        "the Takens estimate does not settle over two doublings of its "
        "cutoff; it is shown at the top of the scaling range");
    cutoff = e.level_hi;
    while (cutoff >= first && !t.by_cutoff[index_of(cutoff)]) --cutoff;
    if (cutoff < first) return;
  }
  t.cutoff_level = cutoff;
  t.value = t.by_cutoff[index_of(cutoff)];
  double lo = *t.value;
  double hi = *t.value;
  const int start = std::max(first, offset_boundary(cutoff, -kMinRangeSteps));
  for (int k = start; k <= cutoff; ++k) {
    if (const auto& tk = t.by_cutoff[index_of(k)]) {
      lo = std::min(lo, *tk);
      hi = std::max(hi, *tk);
    }
  }
  double stat = 0.0;
  for (const CorrelationSums* s : used) {
    const auto value = detail::binned_takens(counts_of(s), t.level_lo, cutoff);
    if (!value) continue;
    lo = std::min(lo, *value);
    hi = std::max(hi, *value);
    stat = std::max(stat, statistical_error(*s, t.level_lo, cutoff, *value));
  }
  t.lo = std::max(0.0, lo - kCoverage * stat);
  t.hi = hi + kCoverage * stat;
}

}  // namespace

double bin_width() { return engine::kBinWidth; }

double boundary_log_r(int level) {
  assert(level >= 1 && level <= kBoundaryCount);
  return engine::boundary_log_r(level);
}

int steps_between(int level_lo, int level_hi) {
  return step_index(level_hi) - step_index(level_lo);
}

double slope_tolerance(double d) {
  const double a = std::fabs(d);
  return std::max(kToleranceRelative * a,
                  std::min(kToleranceAbsolute, kToleranceSmallRelative * a));
}

CorrelationSums correlation_sums(const DimensionCounts& counts,
                                 std::optional<std::int32_t> bound) {
  CorrelationSums s;
  if (bound) s.counted_to = std::min(*bound - 1, kBoundaryCount);
  s.dimension = counts.dimension;
  s.pairs = static_cast<double>(std::accumulate(
      counts.counts.begin(), counts.counts.end(), std::int64_t{0}));
  // Counted below a bound: the pairs above it are pairs of C too.
  if (counts.above) s.pairs += static_cast<double>(*counts.above);
  s.vectors = counts.vectors
                  ? static_cast<double>(*counts.vectors)
                  : std::round((1.0 + std::sqrt(1.0 + 8.0 * s.pairs)) / 2.0);
  double below = 0.0;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    below += static_cast<double>(counts.counts[index_of(l)]);
    s.below[index_of(l)] = below;
    s.c[index_of(l)] = s.pairs > 0.0 ? below / s.pairs : 0.0;
  }
  for (int l = s.counted_to + 1; l <= kBoundaryCount; ++l) {
    s.c[index_of(l)] = 0.0;
  }
  bool any = false;
  for (int l = 1; l < s.counted_to; ++l) {
    const double c0 = s.c[index_of(l)];
    if (c0 > 0.0 && c0 < 1.0) {
      const double c1 = s.c[index_of(l + 1)];
      s.slope[index_of(l)] = (std::log(c1) - std::log(c0)) /
                             (boundary_log_r(l + 1) - boundary_log_r(l));
      any = true;
    }
  }
  s.status = s.pairs <= 0.0 ? SlopeStatus::kNoPairs
             : any          ? SlopeStatus::kOk
                            : SlopeStatus::kOneLevel;
  for (int l = 1; l <= kLevelCount; ++l) {
    if (counts.counts[index_of(l)] > 0) {
      if (s.lowest_level == 0) s.lowest_level = l;
      s.highest_level = l;
    }
  }
  if (s.lowest_level >= 1 && s.lowest_level < kBoundaryCount &&
      static_cast<double>(counts.counts[index_of(s.lowest_level)]) >=
          kMinTies) {
    int next = 0;
    for (int l = s.lowest_level + 1; l <= kLevelCount && next == 0; ++l) {
      if (counts.counts[index_of(l)] > 0) next = l;
    }
    if (next == 0 || next > kBoundaryCount ||
        steps_between(s.lowest_level, next) >= kStepsPerDoubling) {
      s.ties = static_cast<double>(counts.counts[index_of(s.lowest_level)]);
      s.above_ties_level = next;
    }
  }
  if (counts.zmax && *counts.zmax > 0.0) {
    // The scale is known: the floor is where eps / zmax < r^2 / 16.
    const double limit =
        0.5 * std::log(kEpsilonFloorFactor * kEpsilon / *counts.zmax);
    for (int l = 1; l <= kBoundaryCount; ++l) {
      if (boundary_log_r(l) >= limit) {
        s.floor_level = l;
        break;
      }
    }
  } else if (s.lowest_level >= 1 && s.lowest_level <= kBoundaryCount) {
    // Every pair of the lowest occupied level l0 has (d2 + eps) / zmax
    // below that level's upper edge squared, so eps / zmax < r(l0)^2: two
    // doublings above it the floor's condition holds.
    const int l = offset_boundary(s.lowest_level, kMinRangeSteps);
    s.floor_level = l == 0 ? kBoundaryCount + 1 : l;
  }
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const int lo = offset_boundary(l, -kHalfWindowSteps);
    const int hi = offset_boundary(l, kHalfWindowSteps);
    if (lo != 0 && hi != 0 && all_usable(s, lo, hi)) {
      s.smooth_slope[index_of(l)] = fit_slope(s, lo, hi);
    }
  }
  return s;
}

Analysis analyse(const ResultsFile& file, const EstimateOptions& options) {
  if (options.range && !(options.range->first > 0.0 &&
                         options.range->first < options.range->second &&
                         std::isfinite(options.range->second))) {
    throw ArgumentError("the range needs 0 < r1 < r2, finite");
  }
  if (options.dims && options.dims->first > options.dims->second) {
    throw ArgumentError("the dimensions need a <= b");
  }
  Analysis out;
  out.warnings = file.warnings;
  // A lag or a window that looks unsafe for the series, unless the count
  // file says so already.
  if (file.lag) {
    for (const embedding::Warning& w : embedding::setting_warnings(
             *file.lag, file.theiler, file.acf_time, file.ami_minimum,
             file.values && !file.dimensions.empty()
                 ? std::optional(embedding::auto_lag_cap(
                       *file.values, file.dimensions.back().dimension))
                 : std::nullopt)) {
      const bool known =
          std::any_of(out.warnings.begin(), out.warnings.end(),
                      [&](const Warning& have) { return have.code == w.code; });
      if (!known) out.warnings.push_back({w.code, w.text});
    }
  }
  for (const DimensionCounts& d : file.dimensions) {
    out.sums.push_back(correlation_sums(d, file.below));
  }
  if (file.below && *file.below <= kBoundaryCount) {
    out.counted_below = std::exp(boundary_log_r(*file.below - 1));
    out.notes.push_back(fmt::format(
        "the pairs were counted below r/rmax {} only (level {}): C, the "
        "slopes and the fits end there",
        fmt::format("{:.3g}", std::exp(boundary_log_r(*file.below - 1))),
        *file.below));
  }
  std::optional<std::pair<int, int>> fixed;
  if (options.range) fixed = fixed_levels(*options.range);
  for (const CorrelationSums& s : out.sums) {
    out.per_dimension.push_back(
        estimate_dimension(s, fixed, options.range.has_value()));
  }
  warn_ties(out);
  Estimate& e = out.estimate;
  e.fixed_range = options.range.has_value();
  e.fixed_dims = options.dims.has_value();
  if (out.sums.empty()) {
    e.reason = "the file holds no dimensions";
    return out;
  }
  if (options.range && !fixed) {
    e.reason = "fewer than two level boundaries in the range given";
    return out;
  }
  std::size_t first = 0;
  std::size_t last = 0;
  if (options.dims) {
    bool any = false;
    for (std::size_t i = 0; i < out.sums.size(); ++i) {
      const int m = out.sums[i].dimension;
      if (m < options.dims->first || m > options.dims->second) continue;
      if (!any) first = i;
      last = i;
      any = true;
    }
    if (!any) {
      e.reason = "no dimension in the range given";
      return out;
    }
    for (std::size_t i = first; i <= last; ++i) {
      if (!out.per_dimension[i].fit) {
        e.reason = "dimension " + std::to_string(out.sums[i].dimension) + ": " +
                   out.per_dimension[i].reason;
        return out;
      }
    }
  } else {
    const auto sat = saturated(out.per_dimension);
    if (!sat) {
      const bool any = std::any_of(
          out.per_dimension.begin(), out.per_dimension.end(),
          [](const DimensionEstimate& d) { return d.fit.has_value(); });
      if (!any) {
        // Every dimension lacks a plateau; the highest says why.
        e.reason = out.per_dimension.back().reason;
      } else if (out.per_dimension.size() == 1) {
        e.reason = "no saturation can show in one dimension; count several";
      } else {
        e.reason = "no saturation: D2(m) does not settle as m grows (" +
                   values_text(out.per_dimension) +
                   "): noise, or a dimension too high for the data";
      }
      return out;
    }
    first = sat->first;
    last = sat->second;
  }
  std::vector<const CorrelationSums*> used;
  std::vector<const DimensionEstimate*> fits;
  for (std::size_t i = first; i <= last; ++i) {
    used.push_back(&out.sums[i]);
    fits.push_back(&out.per_dimension[i]);
  }
  combine(out, used, fits, fixed);
  takens(out, used, file.dimensions);
  double vectors = std::numeric_limits<double>::infinity();
  for (const CorrelationSums* s : used) vectors = std::min(vectors, s->vectors);
  const double limit = 2.0 * std::log10(std::max(vectors, 2.0));
  if (e.hi >= kLimitFraction * limit) {
    out.warnings.push_back(
        {"near-limit",
         fmt::format("the estimate nears 2 log10 N = {:.1f}, the largest "
                     "dimension {:.0f} vectors can show: read it as a lower "
                     "bound",
                     limit, vectors)});
  }
  // The interval's top, not the estimate, is compared: the short series
  // pulls the estimate down, so the estimate may sit below the limit while
  // a D2 the data allow lies above it. The vectors of a results file follow
  // from its pairs, which leave out the window's.
  double counted = std::numeric_limits<double>::infinity();
  for (std::size_t i = first; i <= last; ++i) {
    const double n =
        out.sums[i].vectors +
        (file.dimensions[i].vectors
             ? 0.0
             : static_cast<double>(std::max<std::int64_t>(file.theiler, 0)));
    counted = std::min(counted, n);
  }
  const double resolved =
      std::log(std::max(counted, 2.0)) / std::log(kPointsPerDimension);
  if (e.value && e.hi > (1.0 - kSmithAccuracy) * resolved) {
    out.warnings.push_back(
        {"short-series",
         fmt::format("the series is short for a dimension this high: {:.0f} "
                     "vectors resolve D2 up to about {:.2f} (42^D2 vectors are "
                     "needed to estimate D2 to about 5 %, so a D2 there may "
                     "show as {:.2f}) and the interval reaches {:.2f}: D2 may "
                     "be higher than shown",
                     counted, resolved, (1.0 - kSmithAccuracy) * resolved,
                     e.hi)});
  }
  return out;
}

namespace detail {

LineFit fit_line(const std::vector<double>& x, const std::vector<double>& y) {
  assert(x.size() == y.size() && x.size() >= 2);
  const double n = static_cast<double>(x.size());
  const double mx = mean_of(x);
  const double my = mean_of(y);
  double sxx = 0.0;
  double sxy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  LineFit f;
  f.slope = sxy / sxx;
  double ss = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double res = y[i] - my - f.slope * (x[i] - mx);
    f.max_residual = std::max(f.max_residual, std::fabs(res));
    ss += res * res;
  }
  f.slope_error = x.size() > 2 ? std::sqrt(ss / (n - 2.0) / sxx) : 0.0;
  return f;
}

namespace {

// Mean of u over an interval of width w under the density e^(D u), less the
// interval's lower end: w (1 / (1 - e^-t) - 1 / t) with t = D w.
double tilted_offset(double d, double w) {
  const double t = d * w;
  if (t < 1e-4) return w * (0.5 + t / 12.0);
  return w * (1.0 / -std::expm1(-t) - 1.0 / t);
}

}  // namespace

std::optional<double> binned_takens(
    const std::array<double, kLevelCount>& counts, int level_lo, int level_hi) {
  assert(level_lo >= 1 && level_lo < level_hi && level_hi <= kBoundaryCount);
  // Level l (lo < l <= hi) spans boundaries l - 1 .. l. The likelihood of
  // the binned counts under C ~ r^D truncated to the range has its maximum
  // where the mean of ln r predicted bin by bin equals the range's mean;
  // g(D) below decreases with D, so bisection finds that root.
  double total = 0.0;
  for (int l = level_lo + 1; l <= level_hi; ++l) total += counts[index_of(l)];
  if (total <= 0.0) return std::nullopt;
  const double x0 = boundary_log_r(level_lo);
  const double width = boundary_log_r(level_hi) - x0;
  const auto g = [&](double d) {
    double sum = 0.0;
    for (int l = level_lo + 1; l <= level_hi; ++l) {
      const double a = boundary_log_r(l - 1);
      const double w = boundary_log_r(l) - a;
      sum += counts[index_of(l)] * (a - x0 + tilted_offset(d, w));
    }
    return sum / total - tilted_offset(d, width);
  };
  constexpr double kLowest = 1e-6;
  constexpr double kHighest = 200.0;
  constexpr int kSteps = 100;
  double lo = kLowest;
  double hi = kHighest;
  if (!(g(lo) > 0.0) || !(g(hi) < 0.0)) return std::nullopt;
  for (int i = 0; i < kSteps; ++i) {
    const double mid = 0.5 * (lo + hi);
    (g(mid) > 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace detail
}  // namespace estimate
