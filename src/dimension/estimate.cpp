#include "dimension/estimate.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>

namespace dimension {
namespace {

constexpr int kTopLevel = 75;  // level of the pairs with -1 < r < 1

// One level step in ln r. The grid's doubling is 8 steps, a hair short of
// ln 2 because the ratio is binary32, so lengths are counted in steps.
double level_step() { return bin_width() / 2.0; }
// A scaling range spans at least 1.5 doublings of distance: 12 steps.
constexpr double kMinRangeSteps = 12.0;
// The epsilon floor: boundaries at least 2 doublings (16 steps) above the
// lowest occupied level. Every pair there has (d2 + eps) / zmax below that
// level's upper boundary squared, so eps / zmax < rho_0^2, and at
// rho >= 4 rho_0 the epsilon shifts ln r by at most -ln(1 - 1/16) / 2 = 0.032,
// a third of one level step, falling fourfold with each doubling above.
constexpr double kEpsilonFloorSteps = 16.0;
// Fewer pairs below a boundary make ln C too noisy to fit.
constexpr double kMinPairsBelow = 100.0;
// The slopes of the dimensions used agree when their spread stays within
// kAgreeRelative of the mean, or kAgreeAbsolute for small slopes.
constexpr double kAgreeRelative = 0.10;
constexpr double kAgreeAbsolute = 0.10;
// ln C may wander this far from its fitted line: enough for the ripple of
// lacunar sets, not for the bend where C saturates.
constexpr double kMaxResidual = 0.05;
// --range edges match a boundary within the precision it is printed with.
constexpr double kRangeTolerance = 1e-3;
constexpr double kTiny = 1e-12;

struct RangeFit {
  std::vector<double> slopes;
  double spread = 0.0;
  double max_residual = 0.0;
  double mean = 0.0;
  double single_error = 0.0;
};

double mean_of(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) /
         static_cast<double>(v.size());
}

double std_dev(const std::vector<double>& v) {
  if (v.size() < 2) return 0.0;
  const double m = mean_of(v);
  double s = 0.0;
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / static_cast<double>(v.size() - 1));
}

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

RangeFit fit_range(const std::vector<const CorrelationSums*>& used, int lo,
                   int hi) {
  std::vector<double> x;
  for (int l = lo; l <= hi; ++l) x.push_back(boundary_log_r(l));
  RangeFit out;
  std::vector<double> y(x.size());
  for (const CorrelationSums* s : used) {
    for (int l = lo; l <= hi; ++l) {
      y[static_cast<std::size_t>(l - lo)] = std::log(s->c[index_of(l)]);
    }
    const detail::LineFit f = detail::fit_line(x, y);
    out.slopes.push_back(f.slope);
    out.max_residual = std::max(out.max_residual, f.max_residual);
    out.single_error = f.slope_error;
  }
  const auto [mn, mx] =
      std::minmax_element(out.slopes.begin(), out.slopes.end());
  out.spread = *mx - *mn;
  out.mean = mean_of(out.slopes);
  return out;
}

bool usable(const CorrelationSums& s, int level) {
  const double below = s.below[index_of(level)];
  return level >= s.floor_level && below >= kMinPairsBelow && below < s.pairs;
}

std::string dim_text(int d) { return std::to_string(d); }

// Fills the estimate from a chosen range.
void finish(Estimate& e, const std::vector<const CorrelationSums*>& used,
            const RangeFit& fit, int lo, int hi) {
  e.found = true;
  e.level_lo = lo;
  e.level_hi = hi;
  e.d2 = fit.mean;
  e.d2_by_dim = fit.slopes;
  e.d2_spread = used.size() > 1 ? std_dev(fit.slopes) : fit.single_error;
  std::vector<double> takens;
  double pairs_in_range = 0.0;
  for (const CorrelationSums* s : used) {
    DimensionCounts counts;
    // Recover the level counts from the cumulative sums.
    for (int l = lo + 1; l <= hi; ++l) {
      counts.counts[index_of(l)] =
          s->below[index_of(l)] - s->below[index_of(l - 1)];
      pairs_in_range += counts.counts[index_of(l)];
    }
    const std::optional<double> t =
        detail::binned_takens(counts.counts, lo, hi);
    if (!t) {
      e.takens_by_dim.clear();
      return;
    }
    takens.push_back(*t);
  }
  e.takens_by_dim = takens;
  e.takens = mean_of(takens);
  e.takens_spread = used.size() > 1
                        ? std_dev(takens)
                        : *e.takens / std::sqrt(std::max(pairs_in_range, 1.0));
}

void search_range(Estimate& e,
                  const std::vector<const CorrelationSums*>& used) {
  // last_usable[a]: the highest b such that a..b are usable in every
  // dimension used, or a - 1.
  std::array<int, kBoundaryCount + 2> last_usable{};
  for (int a = kBoundaryCount; a >= 1; --a) {
    const bool ok =
        std::all_of(used.begin(), used.end(),
                    [&](const CorrelationSums* s) { return usable(*s, a); });
    last_usable[static_cast<std::size_t>(a)] =
        ok ? std::max(a, last_usable[static_cast<std::size_t>(a + 1)]) : a - 1;
  }
  bool have = false;
  double best_length = 0.0;
  double best_spread = 0.0;
  RangeFit best_fit;
  int best_lo = 0;
  int best_hi = 0;
  for (int a = 1; a <= kBoundaryCount; ++a) {
    for (int b = a + 1; b <= last_usable[static_cast<std::size_t>(a)]; ++b) {
      const double length = boundary_log_r(b) - boundary_log_r(a);
      if (length < kMinRangeSteps * level_step() - kTiny) continue;
      if (have && length < best_length - kTiny) continue;
      const RangeFit fit = fit_range(used, a, b);
      if (fit.spread > std::max(kAgreeAbsolute, kAgreeRelative * fit.mean)) {
        continue;
      }
      if (fit.max_residual > kMaxResidual) continue;
      const bool longer = !have || length > best_length + kTiny;
      if (longer || fit.spread < best_spread) {
        have = true;
        best_length = length;
        best_spread = fit.spread;
        best_fit = fit;
        best_lo = a;
        best_hi = b;
      }
    }
  }
  if (!have) {
    e.reason =
        "no range of 1.5 doublings or more where the slopes of "
        "dimensions " +
        dim_text(e.dim_lo) + " to " + dim_text(e.dim_hi) +
        " are straight and agree";
    return;
  }
  finish(e, used, best_fit, best_lo, best_hi);
}

void fixed_range(Estimate& e, const std::vector<const CorrelationSums*>& used,
                 std::pair<double, double> range,
                 std::vector<std::string>& notes) {
  e.fixed_range = true;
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
  if (lo == 0 || hi == lo) {
    e.reason = "fewer than two level boundaries in the range";
    return;
  }
  for (const CorrelationSums* s : used) {
    for (int l = lo; l <= hi; ++l) {
      if (s->below[index_of(l)] <= 0.0) {
        e.reason = "C is 0 at level " + std::to_string(l) + " of dimension " +
                   dim_text(s->dimension);
        return;
      }
    }
    if (lo < s->floor_level) {
      notes.push_back("range starts below the epsilon floor of dimension " +
                      dim_text(s->dimension) +
                      ": the 1e-8 added to squared distances may bend C there");
    }
  }
  finish(e, used, fit_range(used, lo, hi), lo, hi);
}

}  // namespace

double bin_width() {
  return std::bit_cast<double>(std::uint64_t{0x3FC62E42E4A82223});
}

double boundary_log_r(int level) {
  assert(level >= 1 && level <= kBoundaryCount);
  // Level 75 is two steps wide, so the boundary index skips r = 0.
  const int b = level < kTopLevel ? level - kTopLevel : level - kTopLevel + 1;
  return bin_width() * (b + 0.5) / 2.0;
}

CorrelationSums correlation_sums(const DimensionCounts& counts) {
  CorrelationSums s;
  s.dimension = counts.dimension;
  s.pairs = std::accumulate(counts.counts.begin(), counts.counts.end(), 0.0);
  double below = 0.0;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    below += counts.counts[index_of(l)];
    s.below[index_of(l)] = below;
    s.c[index_of(l)] = s.pairs > 0.0 ? below / s.pairs : 0.0;
  }
  bool any = false;
  for (int l = 1; l < kBoundaryCount; ++l) {
    const double c0 = s.c[index_of(l)];
    if (c0 > 0.0 && c0 < 1.0) {
      const double c1 = s.c[index_of(l + 1)];
      s.slope[index_of(l)] = (std::log(c1) - std::log(c0)) /
                             (boundary_log_r(l + 1) - boundary_log_r(l));
      any = true;
    }
  }
  // C(99) < 1 with nothing between 0 and 1 below it still gives no slope.
  s.status = s.pairs <= 0.0 ? SlopeStatus::kNoPairs
             : any          ? SlopeStatus::kOk
                            : SlopeStatus::kOneLevel;
  int lowest = 0;
  for (int l = 1; l <= kLevelCount && lowest == 0; ++l) {
    if (counts.counts[index_of(l)] > 0.0) lowest = l;
  }
  if (lowest >= 1 && lowest <= kBoundaryCount) {
    const double limit =
        boundary_log_r(lowest) + kEpsilonFloorSteps * level_step();
    for (int l = lowest; l <= kBoundaryCount; ++l) {
      if (boundary_log_r(l) >= limit - kTiny) {
        s.floor_level = l;
        break;
      }
    }
  }
  return s;
}

Analysis analyse(const ResultsFile& file, const EstimateOptions& options) {
  Analysis out;
  for (const DimensionCounts& d : file.dimensions) {
    out.sums.push_back(correlation_sums(d));
  }
  Estimate& e = out.estimate;
  std::vector<const CorrelationSums*> used;
  if (options.dims) {
    assert(options.dims->first <= options.dims->second);
    for (const CorrelationSums& s : out.sums) {
      if (s.dimension >= options.dims->first &&
          s.dimension <= options.dims->second) {
        used.push_back(&s);
      }
    }
  } else {
    // The upper half of the dimensions that have slopes, at least two.
    std::vector<const CorrelationSums*> with_slopes;
    for (const CorrelationSums& s : out.sums) {
      if (s.status == SlopeStatus::kOk) with_slopes.push_back(&s);
    }
    const std::size_t n = with_slopes.size();
    const std::size_t take = std::min(n, std::max<std::size_t>(2, (n + 1) / 2));
    used.assign(with_slopes.end() - static_cast<std::ptrdiff_t>(take),
                with_slopes.end());
  }
  if (used.empty()) {
    e.reason = out.sums.empty() ? "the file holds no dimensions"
                                : "no dimension has a slope";
    return out;
  }
  e.dim_lo = used.front()->dimension;
  e.dim_hi = used.back()->dimension;
  for (const CorrelationSums* s : used) {
    if (s->status != SlopeStatus::kOk) {
      e.reason = "dimension " + dim_text(s->dimension) + " has no slope";
      return out;
    }
  }
  if (options.range) {
    assert(options.range->first > 0.0 &&
           options.range->first < options.range->second);
    fixed_range(e, used, *options.range, out.notes);
  } else {
    search_range(e, used);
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
}  // namespace dimension
