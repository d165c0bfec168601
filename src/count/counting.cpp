#include "count/counting.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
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

// The dimensions of `results` counted below the bound one after the other
// (the search's grid is made for one set), the progress weighted by each
// dimension's pairs times its components.
void count_below(std::span<const engine::PairSet> sets, std::int32_t below,
                 engine::Options options,
                 const std::function<void(double)>& progress,
                 const std::string& name,
                 std::vector<DimensionResult>& results) {
  std::vector<double> work;
  double total_work = 0.0;
  for (const DimensionResult& r : results) {
    work.push_back(static_cast<double>(r.pairs) * r.m);
    total_work += work.back();
  }
  double work_done = 0.0;
  for (std::size_t d = 0; d < results.size(); ++d) {
    DimensionResult& result = results[d];
    if (progress && total_work > 0.0) {
      options.progress = [&, d](std::int64_t done, std::int64_t all) {
        const double share =
            all > 0 ? static_cast<double>(done) / static_cast<double>(all)
                    : 1.0;
        progress((work_done + share * work[d]) / total_work);
      };
    }
    engine::BelowCounts counts;
    try {
      counts = engine::count_pairs_below(sets[d], below, options);
    } catch (const engine::MathError&) {
      throw distance_overflow(name, "dimension " + std::to_string(result.m));
    }
    result.counts = counts.counts;
    result.above = counts.above;
    result.candidates = counts.searched ? counts.candidates : result.pairs;
    work_done += work[d];
    if (progress && total_work > 0.0) progress(work_done / total_work);
  }
}

}  // namespace

std::vector<DimensionResult> count_dimensions(
    std::span<const double> x, const CountSettings& settings,
    const std::string& name, const std::function<void(double)>& progress) {
  const double mean =
      settings.scale == Scale::centred ? engine::series_mean(x) : 0.0;
  const auto dims =
      static_cast<std::size_t>(settings.dim_last - settings.dim_first + 1);
  // The scales of the dimensions do not depend on each other: found on the
  // counting threads, each failure kept for the dimension order's report.
  std::vector<engine::PairSet> sets(dims);
  std::vector<std::exception_ptr> failed(dims);
  engine::parallel_for(
      static_cast<std::int64_t>(dims), 1,
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t d = begin; d < end; ++d) {
          const auto k = static_cast<std::size_t>(d);
          try {
            sets[k] = pair_set(
                x, settings, settings.dim_first + static_cast<std::int32_t>(d),
                mean);
          } catch (...) {
            failed[k] = std::current_exception();
          }
        }
      },
      settings.threads);
  for (std::size_t d = 0; d < dims; ++d) {
    if (!failed[d]) continue;
    try {
      std::rethrow_exception(failed[d]);
    } catch (const engine::MathError&) {
      throw norm_overflow(name,
                          settings.dim_first + static_cast<std::int32_t>(d));
    }
  }

  std::vector<DimensionResult> results;
  // The dimensions before the first that cannot be scaled are counted; that
  // one ends the run unless a count before it fails first.
  std::size_t counted = 0;
  for (; counted < dims; ++counted) {
    const engine::PairSet& set = sets[counted];
    DimensionResult result;
    result.m = set.dim;
    result.vectors = set.vectors;
    result.pairs = engine::pair_count(set);
    result.scale = set.zmax;
    if (result.pairs > 0 && set.zmax == 0.0) break;
    results.push_back(result);
  }
  engine::Options options;
  options.threads = settings.threads;
  options.below_path = settings.below_path;
  if (settings.below > 0) {
    count_below(sets, settings.below, options, progress, name, results);
  } else {
    if (progress) {
      options.progress = [&](std::int64_t done, std::int64_t all) {
        progress(all > 0 ? static_cast<double>(done) / static_cast<double>(all)
                         : 1.0);
      };
    }
    // One job for every dimension: the plans overlap the counting, and no
    // thread waits at the end of a dimension for the others.
    const std::vector<engine::SetCounts> counts =
        engine::count_pair_sets({sets.data(), counted}, options);
    for (std::size_t d = 0; d < counted; ++d) {
      if (counts[d].error) {
        try {
          std::rethrow_exception(counts[d].error);
        } catch (const engine::MathError&) {
          throw distance_overflow(name,
                                  "dimension " + std::to_string(results[d].m));
        }
      }
      results[d].counts = counts[d].counts;
    }
  }
  if (counted < dims) {
    throw Error{name, 0, zero_scale_message(sets[counted], settings.scale)};
  }
  return results;
}

}  // namespace count
