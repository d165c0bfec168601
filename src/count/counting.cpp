#include "count/counting.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "count/error.h"
#include "engine/scale.h"

namespace count {

engine::CountRule count_rule(const CountSettings& settings, double mean) {
  engine::CountRule rule;
  rule.norm = settings.norm;
  switch (settings.scale) {
    case Scale::corrsum:
      rule.kind = engine::CountRule::Kind::corrsum;
      break;
    case Scale::centred:
      rule.kind = engine::CountRule::Kind::centred;
      rule.offset = mean;
      break;
    case Scale::raw:
      rule.kind = engine::CountRule::Kind::raw;
      break;
  }
  return rule;
}

std::int64_t vector_count(std::int64_t n, const CountSettings& settings,
                          std::int32_t m) {
  return count_rule(settings, 0.0).vectors(n, settings.lag, m);
}

engine::PairSet pair_set(std::span<const double> x,
                         const CountSettings& settings, std::int32_t m,
                         double mean) {
  const engine::CountRule rule = count_rule(settings, mean);
  engine::PairSet set;
  set.x = x;
  set.lag = settings.lag;
  set.dim = m;
  set.vectors = rule.vectors(static_cast<std::int64_t>(x.size()), set.lag, m);
  set.norm = settings.norm;
  // corrsum counts every pair.
  set.theiler = settings.scale == Scale::corrsum ? 0 : settings.theiler;
  set.zmax = rule.scale(x, set.lag, m, set.vectors);
  return set;
}

namespace {

// Why the scale of a dimension with pairs is 0: every value its vectors use
// is the same (and, centred, the mean), or the values differ but their
// squares underflow binary64.
std::string zero_scale_message(const engine::PairSet& set, Scale scale) {
  const std::span<const double> used = set.x.first(
      static_cast<std::size_t>(set.vectors + (set.dim - 1) * set.lag));
  const bool constant = std::all_of(
      used.begin(), used.end(), [&](double v) { return v == used.front(); });
  const std::string dimension = std::to_string(set.dim);
  if (!constant) {
    return "values too small: the squared norms of the delay vectors of "
           "dimension " +
           dimension + (scale == Scale::centred ? " about the mean" : "") +
           " underflow binary64; multiply the values by a power of ten";
  }
  return "every delay vector of dimension " + dimension + " has norm 0" +
         (scale == Scale::centred ? " about the mean (a constant series)"
                                  : " (every value is 0)") +
         ": nothing to scale the levels by";
}

}  // namespace

std::vector<DimensionResult> count_dimensions(
    std::span<const double> x, const CountSettings& settings,
    const std::string& name, const std::function<void(double)>& progress) {
  const double mean =
      settings.scale == Scale::centred ? engine::series_mean(x) : 0.0;
  std::vector<engine::PairSet> sets;
  // The work of a dimension grows as its pairs times its components.
  std::vector<double> work;
  double total_work = 0.0;
  for (std::int32_t m = settings.dim_first; m <= settings.dim_last; ++m) {
    try {
      sets.push_back(pair_set(x, settings, m, mean));
    } catch (const engine::MathError&) {
      throw norm_overflow(name, m);
    }
    const engine::PairSet& set = sets.back();
    work.push_back(static_cast<double>(engine::pair_count(set)) * m);
    total_work += work.back();
  }

  std::vector<DimensionResult> results;
  double work_done = 0.0;
  for (std::size_t d = 0; d < sets.size(); ++d) {
    const engine::PairSet& set = sets[d];
    DimensionResult result;
    result.m = set.dim;
    result.vectors = set.vectors;
    result.pairs = engine::pair_count(set);
    result.scale = set.zmax;
    if (result.pairs > 0 && set.zmax == 0.0) {
      throw Error{name, 0, zero_scale_message(set, settings.scale)};
    }
    engine::Options options;
    options.threads = settings.threads;
    if (progress && total_work > 0.0) {
      options.progress = [&, d](std::int64_t done, std::int64_t all) {
        const double share =
            all > 0 ? static_cast<double>(done) / static_cast<double>(all)
                    : 1.0;
        progress((work_done + share * work[d]) / total_work);
      };
    }
    options.below_path = settings.below_path;
    try {
      if (settings.below > 0) {
        const engine::BelowCounts below =
            engine::count_pairs_below(set, settings.below, options);
        result.counts = below.counts;
        result.above = below.above;
        result.candidates = below.searched ? below.candidates : result.pairs;
      } else {
        result.counts = engine::count_pairs(set, options);
      }
    } catch (const engine::MathError&) {
      throw distance_overflow(name, "dimension " + std::to_string(set.dim));
    }
    work_done += work[d];
    if (progress && total_work > 0.0) progress(work_done / total_work);
    results.push_back(result);
  }
  return results;
}

}  // namespace count
