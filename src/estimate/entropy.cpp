/*
 * Estimates K2 from the drop of ln C between neighbouring dimensions at one distance, and renders
 * the result as text or JSON. correlation_entropy needs the Analysis made from the same
 * ResultsFile, because it pairs a.sums[i] with file.dimensions[i] by index. It first fills a row
 * for each pair of neighbours, then averages the rows of the upper saturated dimensions into one
 * value with an interval. A failure leaves value empty and sets reason, which both renderers test
 * before they read the interval or range.
 */
#include "estimate/entropy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace estimate {
namespace {

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

// ln C of a dimension at ln r in the series' units, interpolated linearly in
// ln r between the boundaries with C > 0; empty outside them.
std::optional<double> log_c_at(const CorrelationSums& s, double log_scale,
                               double log_r) {
  std::optional<std::pair<double, double>> before;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double c = s.c[index_of(l)];
    if (c <= 0.0) continue;
    const double x = boundary_log_r(l) + log_scale;
    const double y = std::log(c);
    // Needed for a hit on the highest boundary with C > 0: no later boundary would follow to
    // interpolate towards, and the loop would end empty.
    if (x == log_r) return y;
    if (x > log_r) {
      if (!before) return std::nullopt;
      // With ln C = -4 at x = 1.0 and -3 at x = 1.2, a log_r of 1.05 gives t = 0.25 and ln C =
      // -3.75.
      const double t = (log_r - before->first) / (x - before->first);
      return before->second + t * (y - before->second);
    }
    before = {x, y};
  }
  return std::nullopt;
}

}  // namespace

EntropyEstimate correlation_entropy(const ResultsFile& file, const Analysis& a,
                                    std::optional<double> dt) {
  EntropyEstimate k2;
  // Set before the early returns, since entropy_json writes the unit even without a value.
  k2.per_time = dt.has_value();
  const Estimate& e = a.estimate;
  if (!file.lag) {
    k2.reason = "the lag of the counts is unknown";
    return k2;
  }
  for (const DimensionCounts& d : file.dimensions) {
    if (!d.zmax) {
      k2.reason =
          "a results file does not give each dimension's scale, which "
          "comparing C_m with C_m+1 at one distance needs (count with "
          "corrsum-count)";
      return k2;
    }
  }
  // The lag in sampling steps, or in time: lag 5 with dt 0.01 divides by 0.05.
  const double unit = static_cast<double>(*file.lag) * dt.value_or(1.0);
  // K2(m) over the boundaries of D2's range, each dimension m against the
  // next one at the same distance.
  for (std::size_t i = 0; i + 1 < a.sums.size(); ++i) {
    EntropyByDimension row;
    row.dimension = a.sums[i].dimension;
    if (e.value) {
      // zmax scales squared distances, so half its log is ln rmax: zmax 4 shifts ln r by ln 2.
      // Each dimension has its own shift, so equal levels of m and m + 1 are different distances.
      const double scale_m = 0.5 * std::log(*file.dimensions[i].zmax);
      const double scale_n = 0.5 * std::log(*file.dimensions[i + 1].zmax);
      std::vector<double> k;
      for (int l = e.level_lo; l <= e.level_hi; ++l) {
        const double c = a.sums[i].c[index_of(l)];
        if (c <= 0.0) continue;
        const auto next =
            log_c_at(a.sums[i + 1], scale_n, boundary_log_r(l) + scale_m);
        // C_m = 0.10 against C_m+1 = 0.05 with lag 2 gives ln 2 / 2 = 0.347. Distances that m + 1
        // does not cover are left out of the mean.
        if (next) k.push_back((std::log(c) - *next) / unit);
      }
      if (!k.empty()) {
        double mean = 0.0;
        for (double v : k) mean += v;
        mean /= static_cast<double>(k.size());
        double var = 0.0;
        for (double v : k) var += (v - mean) * (v - mean);
        row.value = mean;
        row.spread = std::sqrt(var / static_cast<double>(k.size()));
      }
    }
    k2.per_dimension.push_back(row);
  }
  // Also guards a.sums.back() below: analyse gives no value when there are no sums.
  if (!e.value) {
    k2.reason = "no D2 estimate, so no scaling range to read K2 in";
    return k2;
  }
  // K2(m) approaches K2 from above as m grows: the upper half of D2's
  // saturated dimensions that have a next dimension.
  const int last = std::min(e.dim_hi, a.sums.back().dimension - 1);
  if (last < e.dim_lo) {
    k2.reason = fmt::format(
        "K2(m) needs dimension m + 1: count dimension {} too", e.dim_hi + 1);
    return k2;
  }
  // Rounds up: saturated dimensions 4 to 8 with 8 the highest counted give last = 7 and use K2(6)
  // and K2(7). When last equals dim_lo, that one dimension remains.
  k2.dim_lo = (e.dim_lo + last + 1) / 2;
  k2.dim_hi = last;
  k2.level_lo = e.level_lo;
  k2.level_hi = e.level_hi;
  double sum = 0.0;
  int used = 0;
  for (const EntropyByDimension& row : k2.per_dimension) {
    if (row.dimension < k2.dim_lo || row.dimension > k2.dim_hi) continue;
    if (!row.value) {
      k2.reason =
          fmt::format("dimension {}: C_{} is 0 at every distance of the range",
                      row.dimension, row.dimension + 1);
      return k2;
    }
    const double lo = *row.value - row.spread;
    const double hi = *row.value + row.spread;
    // The first row replaces the initial zeros, which would otherwise hold lo at 0 or below. Rows
    // 0.40 with spread 0.02 and 0.36 with spread 0.03 give 0.33 .. 0.42 around 0.38.
    k2.lo = used == 0 ? lo : std::min(k2.lo, lo);
    k2.hi = used == 0 ? hi : std::max(k2.hi, hi);
    sum += *row.value;
    ++used;
  }
  k2.value = sum / used;
  return k2;
}

std::string format_entropy(const EntropyEstimate& k2) {
  const char* unit = k2.per_time ? "per time unit" : "per step";
  std::string out;
  const bool any = std::any_of(
      k2.per_dimension.begin(), k2.per_dimension.end(),
      [](const EntropyByDimension& r) { return r.value.has_value(); });
  // The table depends on the rows alone, so it can appear above a "K2 = none" line.
  if (any) {
    out += fmt::format(
        "\nK2(m) = ln(C_m / C_m+1) / lag, nats {}, mean over the range (and "
        "its spread)\n",
        unit);
    out += "   m   K2(m)  spread\n";
    for (const EntropyByDimension& row : k2.per_dimension) {
      out += row.value ? fmt::format("{:4}  {:6.3f}  {:6.3f}\n", row.dimension,
                                     *row.value, row.spread)
                       : fmt::format("{:4}    none\n", row.dimension);
    }
  }
  if (!k2.value) return out + "\nK2 = none: " + k2.reason + "\n";
  out += fmt::format(
      "\nK2 = {:.3f}, interval {:.3f} .. {:.3f} nats {}, r/rmax {:.2g} .. "
      "{:.2g}, K2(m) of {} (correlation entropy)\n",
      *k2.value, k2.lo, k2.hi, unit, std::exp(boundary_log_r(k2.level_lo)),
      std::exp(boundary_log_r(k2.level_hi)),
      k2.dim_lo == k2.dim_hi
          ? fmt::format("dimension {}", k2.dim_lo)
          : fmt::format("dimensions {} to {}", k2.dim_lo, k2.dim_hi));
  return out;
}

nlohmann::ordered_json entropy_json(const EntropyEstimate& k2) {
  using nlohmann::ordered_json;
  ordered_json out;
  if (k2.value) {
    out["value"] = *k2.value;
    out["interval"] = {k2.lo, k2.hi};
    out["range"] = {std::exp(boundary_log_r(k2.level_lo)),
                    std::exp(boundary_log_r(k2.level_hi))};
    out["dims"] = {k2.dim_lo, k2.dim_hi};
    out["reason"] = nullptr;
  } else {
    out["value"] = nullptr;
    out["interval"] = nullptr;
    out["range"] = nullptr;
    out["dims"] = nullptr;
    out["reason"] = k2.reason;
  }
  out["unit"] = k2.per_time ? "per time unit" : "per step";
  // Made an array explicitly so that no rows give [] and not null.
  ordered_json per = ordered_json::array();
  for (const EntropyByDimension& row : k2.per_dimension) {
    ordered_json r;
    r["m"] = row.dimension;
    if (row.value) {
      r["k2"] = *row.value;
    } else {
      r["k2"] = nullptr;
    }
    per.push_back(r);
  }
  out["per_dimension"] = per;
  return out;
}

}  // namespace estimate
