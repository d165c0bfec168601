#include "count/stationarity.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "count/error.h"
#include "engine/scale.h"

namespace count {

namespace {

HalfCounts count_part(const engine::PairSet& set, const CountSettings& settings,
                      const std::string& name) {
  HalfCounts out;
  out.vectors = set.vectors;
  out.pairs = engine::pair_count(set);
  engine::Options options;
  options.threads = settings.threads;
  try {
    out.counts = engine::count_pairs(set, options);
  } catch (const engine::MathError&) {
    throw Error{name, 0,
                "values too large: a squared distance overflows binary64 "
                "(stationarity, dimension " +
                    std::to_string(set.dim) + ")"};
  }
  return out;
}

}  // namespace

double ks_distance(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return 0.0;
  std::vector<double> x(a.begin(), a.end());
  std::vector<double> y(b.begin(), b.end());
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  const double nx = static_cast<double>(x.size());
  const double ny = static_cast<double>(y.size());
  std::size_t i = 0;
  std::size_t j = 0;
  double d = 0.0;
  // Both steps at a tied value are taken before the distance is read.
  while (i < x.size() && j < y.size()) {
    const double v = std::min(x[i], y[j]);
    while (i < x.size() && x[i] == v) ++i;
    while (j < y.size() && y[j] == v) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / nx -
                              static_cast<double>(j) / ny));
  }
  return d;
}

double ks_p_value(double d, double n1, double n2) {
  if (!(n1 > 0.0) || !(n2 > 0.0) || !(d > 0.0)) return 1.0;
  const double en = std::sqrt(n1 * n2 / (n1 + n2));
  const double lambda = (en + 0.12 + 0.11 / en) * d;
  // Q(lambda) = 2 sum_k (-1)^(k-1) exp(-2 k^2 lambda^2); its terms fall fast
  // except near 0, where Q is 1.
  if (lambda < 0.2) return 1.0;
  double sum = 0.0;
  double sign = 1.0;
  for (int k = 1; k <= 100; ++k) {
    const double term = sign * std::exp(-2.0 * k * k * lambda * lambda);
    sum += term;
    if (std::fabs(term) < 1e-12 * std::fabs(sum)) break;
    sign = -sign;
  }
  return std::clamp(2.0 * sum, 0.0, 1.0);
}

Stationarity stationarity(std::span<const double> x,
                          const CountSettings& settings,
                          const std::vector<DimensionResult>& data,
                          const std::string& name) {
  Stationarity out;
  out.persistence = surrogates::persistence(x);

  const std::size_t half = x.size() / 2;
  ValueTest& v = out.values;
  v.first = static_cast<std::int64_t>(half);
  v.second = static_cast<std::int64_t>(x.size() - half);
  v.distance = ks_distance(x.first(half), x.subspan(half));
  // A series that does not decay within the horizon has about one
  // independent value per horizon.
  const double tau = out.persistence.decay_time
                         ? *out.persistence.decay_time
                         : static_cast<double>(out.persistence.horizon);
  const double per = std::max(1.0, 2.0 * tau);
  v.effective_first = static_cast<double>(v.first) / per;
  v.effective_second = static_cast<double>(v.second) / per;
  v.p = ks_p_value(v.distance, v.effective_first, v.effective_second);

  const double mean =
      settings.scale == Scale::centred ? engine::series_mean(x) : 0.0;
  for (const DimensionResult& d : data) {
    HalvesOfDimension h;
    h.m = d.m;
    engine::PairSet set = pair_set(x, settings, d.m, mean);
    assert(set.vectors == d.vectors && set.zmax == d.scale);
    const std::int64_t split = set.vectors / 2;
    engine::PairSet first = set;
    first.vectors = split;
    engine::PairSet second = set;
    second.x = x.subspan(static_cast<std::size_t>(split));
    second.vectors = set.vectors - split;
    h.first = count_part(first, settings, name);
    h.second = count_part(second, settings, name);
    h.cross.pairs = d.pairs - h.first.pairs - h.second.pairs;
    for (std::size_t l = 0; l < h.cross.counts.size(); ++l) {
      h.cross.counts[l] = d.counts[l] - h.first.counts[l] - h.second.counts[l];
      assert(h.cross.counts[l] >= 0);
    }
    out.dimensions.push_back(h);
  }
  return out;
}

}  // namespace count
