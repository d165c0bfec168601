#include "count/state_space.h"

#include <algorithm>
#include <cassert>

#include "count/error.h"
#include "engine/scale.h"

namespace count {

std::vector<double> state_components(
    const std::vector<std::vector<double>>& columns, std::int64_t lag,
    std::int32_t m) {
  assert(!columns.empty());
  const auto n = static_cast<std::int64_t>(columns.front().size());
  const std::int64_t v = std::max<std::int64_t>(0, n - (m - 1) * lag);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(v) * columns.size() *
              static_cast<std::size_t>(m));
  for (const std::vector<double>& column : columns) {
    for (std::int32_t j = 0; j < m; ++j) {
      const auto first = column.begin() + j * lag;
      out.insert(out.end(), first, first + v);
    }
  }
  return out;
}

std::vector<DimensionResult> count_state_space(
    const std::vector<std::vector<double>>& columns,
    const CountSettings& settings, const std::string& name,
    const std::function<void(double)>& progress) {
  assert(settings.scale != Scale::corrsum);
  const auto k = static_cast<std::int32_t>(columns.size());
  if (k * settings.dim_last > engine::kMaxDim) {
    throw Error{name, 0,
                std::to_string(k) + " columns in dimension " +
                    std::to_string(settings.dim_last) + " make " +
                    std::to_string(k * settings.dim_last) +
                    " components; at most " + std::to_string(engine::kMaxDim) +
                    " are counted"};
  }
  // Each component is centred on its column's mean.
  std::vector<double> means;
  for (const std::vector<double>& column : columns) {
    means.push_back(
        settings.scale == Scale::centred ? engine::series_mean(column) : 0.0);
  }
  const auto n = static_cast<std::int64_t>(columns.front().size());
  double total_work = 0.0;
  for (std::int32_t m = settings.dim_first; m <= settings.dim_last; ++m) {
    const std::int64_t v = vector_count(n, settings, m);
    const std::int64_t pairs =
        v - settings.theiler - 1 > 0
            ? (v - settings.theiler - 1) * (v - settings.theiler) / 2
            : 0;
    total_work += static_cast<double>(pairs) * k * m;
  }
  std::vector<DimensionResult> results;
  double work_done = 0.0;
  for (std::int32_t m = settings.dim_first; m <= settings.dim_last; ++m) {
    const std::vector<double> x = state_components(columns, settings.lag, m);
    engine::PairSet set;
    set.x = x;
    set.vectors = vector_count(n, settings, m);
    set.lag = set.vectors;
    set.dim = k * m;
    set.theiler = settings.theiler;
    set.norm = settings.norm;
    std::vector<double> offsets;
    for (std::int32_t c = 0; c < k; ++c) {
      offsets.insert(offsets.end(), static_cast<std::size_t>(m),
                     means[static_cast<std::size_t>(c)]);
    }
    DimensionResult result;
    result.m = m;
    result.vectors = set.vectors;
    if (set.vectors > 0) {
      try {
        set.zmax = engine::largest_squared_norm(
            x, set.lag, set.dim, set.vectors, offsets, settings.norm);
      } catch (const engine::MathError&) {
        throw norm_overflow(name, m);
      }
    }
    result.pairs = engine::pair_count(set);
    result.scale = set.zmax;
    if (result.pairs > 0 && set.zmax == 0.0) {
      throw Error{name, 0,
                  "every vector of dimension " + std::to_string(m) +
                      " has norm 0" +
                      (settings.scale == Scale::centred
                           ? " about the columns' means (constant columns)"
                           : "") +
                      ": nothing to scale the levels by"};
    }
    const double work = static_cast<double>(result.pairs) * k * m;
    engine::Options options;
    options.threads = settings.threads;
    if (progress && total_work > 0.0) {
      options.progress = [&](std::int64_t done, std::int64_t all) {
        const double share =
            all > 0 ? static_cast<double>(done) / static_cast<double>(all)
                    : 1.0;
        progress((work_done + share * work) / total_work);
      };
    }
    options.below_path = settings.below_path;
    try {
      if (settings.below > 0) {
        // The bounded search takes any vectors: here the composite ones.
        const engine::BelowCounts below =
            engine::count_pairs_below(set, settings.below, options);
        result.counts = below.counts;
        result.above = below.above;
        result.candidates = below.searched ? below.candidates : result.pairs;
      } else {
        result.counts = engine::count_pairs(set, options);
      }
    } catch (const engine::MathError&) {
      throw distance_overflow(name, "dimension " + std::to_string(m));
    }
    work_done += work;
    results.push_back(result);
  }
  return results;
}

}  // namespace count
