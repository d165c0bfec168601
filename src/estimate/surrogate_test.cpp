/*
 * Reduces the data and each surrogate to one number, the mean local slope, and ranks the data's
 * number among the others. surrogate_test settles the range and dimensions once, from the data's
 * analysis alone, and applies them unchanged to all the series, without which the ranks would
 * compare unlike things. The text and JSON writers work from the resulting SurrogateTest only; a
 * non-empty reason in it means that no rank exists, and both check it before they use the rank.
 * The default dimensions and the slope also serve the stationarity test.
 */
#include "estimate/surrogate_test.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "text/json.h"

namespace estimate {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As the estimate's: a boundary within this share of the range is in it.
constexpr double kRangeTolerance = 1e-3;

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

double r_of(int level) { return std::exp(boundary_log_r(level)); }

std::string two_digits(double v) {
  if (std::isnan(v)) return "none";
  if (std::isinf(v)) return "inf";
  // Heavy tails put the default range where C is near 1 and the slopes
  // small: keep their digits.
  return std::fabs(v) < 1.0 ? fmt::format("{:.3g}", v)
                            : fmt::format("{:.2f}", v);
}

std::string dims_text(int lo, int hi) {
  return lo == hi ? fmt::format("dimension {}", lo)
                  : fmt::format("dimensions {} to {}", lo, hi);
}

std::string side_text(surrogates::Side side) {
  switch (side) {
    case surrogates::Side::lower:
      return "one-sided";
    case surrogates::Side::upper:
      return "one-sided (upper)";
    case surrogates::Side::two_sided:
      return "two-sided";
  }
  // Reached only by a value that no case names.
  return "";
}

}  // namespace

// Reads just the first and last entries, so the file's dimensions must be in ascending order.
std::pair<int, int> default_slope_dims(const ResultsFile& file) {
  const int first =
      file.dimensions.empty() ? 0 : file.dimensions.front().dimension;
  const int last =
      file.dimensions.empty() ? 0 : file.dimensions.back().dimension;
  const int lo = std::max(kDefaultSlopeDimLo, first);
  const int hi = std::min(kDefaultSlopeDimHi, last);
  if (lo <= hi) return {lo, hi};
  // The defaults and the file do not overlap. For dimensions 6 to 9, lo is 6 and hi is 4, so the
  // result starts at 6 and ends at min(9, 6 + 2) = 8. An empty file has first = last = 0 and ends
  // here with {0, 0}.
  return {first,
          std::min(last, first + (kDefaultSlopeDimHi - kDefaultSlopeDimLo))};
}

// Uses only the two end boundaries of each dimension: C rising from 0.01 to 0.16 over a span of ln
// 4 gives ln 16 / ln 4 = 2. A dimension that lacks pairs decides the whole result and is not
// skipped, so a finite mean covers every dimension of sums within the limits.
double mean_local_slope(const std::vector<CorrelationSums>& sums, int level_lo,
                        int level_hi, int dim_lo, int dim_hi) {
  assert(level_lo >= 1 && level_lo < level_hi && level_hi <= kBoundaryCount);
  double total = 0.0;
  int used = 0;
  const double span = boundary_log_r(level_hi) - boundary_log_r(level_lo);
  for (const CorrelationSums& s : sums) {
    if (s.dimension < dim_lo || s.dimension > dim_hi) continue;
    const double lo = s.c[index_of(level_lo)];
    const double hi = s.c[index_of(level_hi)];
    // The top is tested before the foot: a dimension empty at both must give NaN, and the other
    // order would report it as +inf.
    if (!(hi > 0.0)) return kNaN;
    // No pair below the range's foot: C rises from 0, steeper than any
    // finite slope.
    if (!(lo > 0.0)) return std::numeric_limits<double>::infinity();
    total += (std::log(hi) - std::log(lo)) / span;
    ++used;
  }
  return used > 0 ? total / used : kNaN;
}

SurrogateTest surrogate_test(
    const ResultsFile& file, const Analysis& analysis, surrogates::Side side,
    const std::optional<std::pair<double, double>>& range, double alpha) {
  if (!file.surrogates) throw ArgumentError("no surrogates to test against");
  // Written as a negated condition so that a NaN alpha is refused as well.
  if (!(alpha > 0.0 && alpha < 1.0)) {
    throw ArgumentError("alpha needs 0 < alpha < 1");
  }
  const SurrogateSeries& s = *file.surrogates;
  // Checked before any slope is taken; it compares how many dimensions there are, not their
  // numbers.
  for (const std::vector<DimensionCounts>& one : s.series) {
    if (one.size() != analysis.sums.size()) {
      throw ArgumentError("a surrogate without the data's dimensions");
    }
  }
  SurrogateTest t;
  t.method = s.method;
  t.count = s.count;
  t.seed = s.seed;
  t.test.side = side;
  t.test.alpha = alpha;
  t.test.count = s.count;
  const Estimate& e = analysis.estimate;
  if (e.value) {
    t.statistic = Statistic::kEstimateRange;
    t.level_lo = e.level_lo;
    t.level_hi = e.level_hi;
    t.dim_lo = e.dim_lo;
    t.dim_hi = e.dim_hi;
  } else {
    t.statistic = Statistic::kDefaultRange;
    t.level_lo = kDefaultSlopeLevelLo;
    t.level_hi = kDefaultSlopeLevelHi;
    if (range) {
      // The boundaries inside the range given, as the estimate takes them.
      int lo = 0;
      int hi = 0;
      for (int l = 1; l <= kBoundaryCount; ++l) {
        const double r = r_of(l);
        // The tolerance keeps a boundary whose computed r misses the typed limit by rounding: a
        // range of 0.1 to 0.4 admits r from 0.0999 to 0.4004.
        if (r >= range->first * (1.0 - kRangeTolerance) &&
            r <= range->second * (1.0 + kRangeTolerance)) {
          // Levels start at 1, so 0 can stand for no boundary found yet. The first match fixes lo
          // and each later one moves hi.
          if (lo == 0) lo = l;
          hi = l;
        }
      }
      // A slope needs two boundaries. A given range that holds fewer leaves the default levels and
      // kDefaultRange in place.
      if (lo != 0 && hi > lo) {
        t.statistic = Statistic::kGivenRange;
        t.level_lo = lo;
        t.level_hi = hi;
      }
    }
    // A given range changes the levels only; the dimensions are the default ones either way.
    std::tie(t.dim_lo, t.dim_hi) = default_slope_dims(file);
  }
  // Captures t by reference, so the levels and dimensions must be final before the first call.
  const auto statistic = [&t](const std::vector<CorrelationSums>& sums) {
    return mean_local_slope(sums, t.level_lo, t.level_hi, t.dim_lo, t.dim_hi);
  };
  t.data = statistic(analysis.sums);
  // The sums of a surrogate are dropped after its turn; its value and its slopes are kept. slopes
  // is one flat list, surrogate after surrogate: 39 surrogates at dimensions 2 to 4 fill 117
  // entries.
  for (const std::vector<DimensionCounts>& counts : s.series) {
    std::vector<CorrelationSums> sums;
    for (const DimensionCounts& d : counts) sums.push_back(correlation_sums(d));
    t.values.push_back(statistic(sums));
    for (const CorrelationSums& c : sums) {
      if (c.dimension >= t.dim_lo && c.dimension <= t.dim_hi) {
        t.slopes.push_back(c.smooth_slope);
      }
    }
  }
  // An empty file also has a NaN statistic, so it is tested first to give the more exact reason.
  if (file.dimensions.empty()) {
    t.reason = "the file holds no dimensions";
  } else if (!std::isfinite(t.data)) {
    t.reason = fmt::format(
        "the data has no mean local slope over r/rmax {:.2g} .. {:.2g}, {} "
        "(no pairs there)",
        r_of(t.level_lo), r_of(t.level_hi), dims_text(t.dim_lo, t.dim_hi));
  } else {
    // Only the data must be finite. Surrogates with +inf or NaN are passed on as they are, so that
    // their number still matches the count.
    t.test = surrogates::rank_test(t.data, t.values, side, alpha);
  }
  // Counted even when no test was made. NaN fails both comparisons and adds to neither side, while
  // +inf counts as above any finite data.
  for (const double v : t.values) {
    if (v < t.data) ++t.below;
    if (v > t.data) ++t.above;
  }
  t.end_matching = file.end_matching;
  return t;
}

// Compares with the number of all values, so one tie or one NaN is enough for "among": of 39
// surrogates, 39 below give "above" and 38 give "among". Without surrogates the answer is "among"
// too.
const char* data_side(const SurrogateTest& t) {
  const auto count = static_cast<std::int64_t>(t.values.size());
  if (count > 0 && t.below == count) return "above";
  if (count > 0 && t.above == count) return "below";
  return "among";
}

std::string format_surrogate_test(const SurrogateTest& t) {
  std::string out =
      fmt::format("Surrogate test: {} {} surrogate{} (seed {}), ", t.count,
                  t.method, t.count == 1 ? "" : "s", t.seed);
  if (t.statistic == Statistic::kEstimateRange) {
    out += fmt::format(
        "mean local slope over the data's scaling range r/rmax {:.2g} .. "
        "{:.2g}, {}",
        r_of(t.level_lo), r_of(t.level_hi), dims_text(t.dim_lo, t.dim_hi));
  } else if (t.statistic == Statistic::kGivenRange) {
    out += fmt::format(
        "no estimate over the range given, so the mean local slope over "
        "r/rmax {:.2g} .. {:.2g}, {} (the default)",
        r_of(t.level_lo), r_of(t.level_hi), dims_text(t.dim_lo, t.dim_hi));
  } else {
    out += fmt::format(
        "no scaling range in the data, so the mean local slope over the "
        "default r/rmax {:.2g} .. {:.2g}, {}",
        r_of(t.level_lo), r_of(t.level_hi), dims_text(t.dim_lo, t.dim_hi));
  }
  if (t.end_matching) {
    const EndMatching& m = *t.end_matching;
    out += fmt::format(
        ", on values {} to {} of {} (the stretch whose ends match best: "
        "jump {:.2g}, slip {:.2g}; the whole series {:.2g}, {:.2g})",
        m.first, m.last, m.of, m.jump, m.slip, m.whole_jump, m.whole_slip);
  }
  if (!t.reason.empty()) return out + ": no test: " + t.reason + ".\n";
  // Starting from an inverted pair, lo <= hi holds only once some value was not NaN; otherwise the
  // text says "none".
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const double v : t.values) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  out += fmt::format(": data {}, surrogates {}", two_digits(t.data),
                     lo <= hi ? two_digits(lo) + " .. " + two_digits(hi)
                              : std::string("none"));
  // Tells the reader where an "inf" in the printed range comes from.
  const auto unbounded =
      std::count_if(t.values.begin(), t.values.end(),
                    [](double v) { return std::isinf(v) && v > 0.0; });
  if (unbounded > 0) {
    out += fmt::format(
        " ({} with no pair below r/rmax {:.2g} in some dimension: inf)",
        unbounded, r_of(t.level_lo));
  }
  if (t.test.undefined > 0) {
    out +=
        fmt::format(" ({} without a value, counted as ties)", t.test.undefined);
  }
  // The data takes a place in the ranking itself, hence the count plus one: 39 surrogates give a
  // rank out of 40.
  out += fmt::format("; rank {} of {}, {} p = {:.3g}: ", t.test.rank,
                     t.count + 1, side_text(t.test.side), t.test.p);
  const double percent = 100.0 * t.test.alpha;
  if (t.test.rejected) {
    // The method decides what was rejected, because shuffled surrogates keep the values but not
    // their order in time.
    out += fmt::format(
        "rejected at the {:g} % level: the data is not {} noise.\n", percent,
        t.method == "shuffle" ? "independent"
                              : "a monotone transform of linear Gaussian");
  } else {
    out += fmt::format("not rejected at the {:g} % level", percent);
    // With few surrogates even the most extreme rank may not reach alpha, so a failure to reject
    // then says little about the data.
    const std::int64_t least =
        surrogates::minimum_surrogates(t.test.side, t.test.alpha);
    if (t.count < least) {
      out +=
          fmt::format(" (it cannot be with fewer than {} surrogates)", least);
    }
    // Which way the data leans: a data set above every surrogate is not
    // like them either, on the side the one-sided test does not look at.
    const std::string side = data_side(t);
    // side is a std::string so that == compares text; on the const char* from data_side it would
    // compare addresses.
    if (side == "among") {
      out += fmt::format(
          "; the data {} lies among the surrogates ({} below it, {} above)",
          two_digits(t.data), t.below, t.above);
    } else {
      out += fmt::format("; the data {} lies {} every surrogate",
                         two_digits(t.data), side);
      if (t.test.side == surrogates::Side::lower && side == "above") {
        out +=
            " (the side this one-sided test does not look at: "
            "--two-sided tests both)";
      }
    }
    out += ".\n";
  }
  return out;
}

nlohmann::ordered_json surrogate_test_json(const SurrogateTest& t) {
  using nlohmann::ordered_json;
  ordered_json j;
  j["method"] = t.method;
  j["count"] = t.count;
  j["seed"] = t.seed;
  j["statistic"] = "mean_slope";
  // True for a given range as well: it says only that the range is not the estimate's own.
  j["default_range"] = t.statistic != Statistic::kEstimateRange;
  j["range"] = {r_of(t.level_lo), r_of(t.level_hi)};
  j["dims"] = {t.dim_lo, t.dim_hi};
  j["side"] = std::string(surrogates::side_name(t.test.side));
  j["alpha"] = t.test.alpha;
  // A slope from C = 0 (infinite) and a missing one (NaN) are both null;
  // "data_side", "below" and "above" still say where the data lies.
  j["data"] = text::json_number(t.data);
  ordered_json values = ordered_json::array();
  for (const double v : t.values) values.push_back(text::json_number(v));
  j["values"] = values;
  j["data_side"] = data_side(t);
  j["below"] = t.below;
  j["above"] = t.above;
  // Both branches write the same keys, so a reader finds them in either case. A null "rejected"
  // means no test, which differs from false.
  if (t.reason.empty()) {
    j["rank"] = t.test.rank;
    j["p"] = t.test.p;
    j["rejected"] = t.test.rejected;
    j["undefined"] = t.test.undefined;
    j["reason"] = nullptr;
  } else {
    j["rank"] = nullptr;
    j["p"] = nullptr;
    j["rejected"] = nullptr;
    j["undefined"] = nullptr;
    j["reason"] = t.reason;
  }
  return j;
}

}  // namespace estimate
