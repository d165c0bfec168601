#include "embedding/stp.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

#include "extended/extended.h"

namespace embedding {

namespace {

// Below this many pairs a dt is measured in one thread.
constexpr std::int64_t kPairsPerThread = 65536;

double squared_distance(std::span<const double> x, std::int64_t lag,
                        std::int32_t dim, engine::Norm norm, std::int64_t i,
                        std::int64_t j) {
  double d = 0.0;
  for (std::int32_t k = 0; k < dim; ++k) {
    const auto a = static_cast<std::size_t>(i + k * lag);
    const auto b = static_cast<std::size_t>(j + k * lag);
    const extended::Extended e =
        extended::Extended(x[b]) - extended::Extended(x[a]);
    if (norm == engine::Norm::euclidean) {
      d = (extended::Extended(d) + e * e).to_double();
    } else {
      d = std::max(d, (e * e).to_double());
    }
  }
  return d;
}

}  // namespace

std::vector<std::int64_t> stp_separations(std::int64_t vectors,
                                          std::int64_t theiler) {
  std::vector<std::int64_t> dts;
  // 2 theiler overflows for a window of 2^62 or more; any window of half
  // the vectors or more gives that half.
  const std::int64_t half = vectors / 2;
  const std::int64_t bound =
      theiler >= half ? half : std::min(half, std::max(kStpMaxDt, 2 * theiler));
  if (bound < 1) return dts;
  const std::int64_t dense = std::min(bound, kStpEveryDtUpTo);
  for (std::int64_t dt = 1; dt <= dense; ++dt) dts.push_back(dt);
  const std::int64_t step = (bound + kStpCoarsePoints - 1) / kStpCoarsePoints;
  for (std::int64_t dt = (dense / step + 1) * step; dt <= bound; dt += step) {
    dts.push_back(dt);
  }
  return dts;
}

std::int64_t quantile_index(std::int64_t count, std::int32_t tenths) {
  assert(count >= 1 && tenths >= 1 && tenths <= 10);
  // ceil(count * tenths / 10) values, the last of them.
  return (count * tenths + 9) / 10 - 1;
}

StpTable space_time_separation(std::span<const double> x, std::int64_t lag,
                               std::int32_t dim, std::int64_t vectors,
                               engine::Norm norm,
                               const std::vector<std::int64_t>& separations,
                               int threads, std::int64_t stride) {
  assert(threads >= 1 && stride >= 1);
  StpTable table;
  table.dim = dim;
  std::vector<double> dist;
  for (const std::int64_t dt : separations) {
    if (dt < 1 || vectors - dt < 1) continue;
    const std::int64_t pairs = (vectors - dt + stride - 1) / stride;
    dist.resize(static_cast<std::size_t>(pairs));
    const auto fill = [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t k = begin; k < end; ++k) {
        const std::int64_t i = k * stride;
        dist[static_cast<std::size_t>(k)] =
            squared_distance(x, lag, dim, norm, i, i + dt);
      }
    };
    const std::int64_t parts =
        std::clamp<std::int64_t>(pairs / kPairsPerThread, 1, threads);
    if (parts == 1) {
      fill(0, pairs);
    } else {
      std::vector<std::jthread> workers;
      for (std::int64_t p = 0; p < parts; ++p) {
        workers.emplace_back(fill, pairs * p / parts, pairs * (p + 1) / parts);
      }
    }
    // The median first; the other two then lie in its halves, which the
    // later passes rearrange without touching the median.
    const auto at = [&](std::int64_t k) { return dist.begin() + k; };
    const std::int64_t k10 = quantile_index(pairs, 1);
    const std::int64_t k50 = quantile_index(pairs, 5);
    const std::int64_t k90 = quantile_index(pairs, 9);
    std::nth_element(dist.begin(), at(k50), dist.end());
    const double d50 = *at(k50);
    double d10 = d50;
    if (k10 < k50) {
      std::nth_element(dist.begin(), at(k10), at(k50));
      d10 = *at(k10);
    }
    double d90 = d50;
    if (k90 > k50) {
      std::nth_element(at(k50 + 1), at(k90), dist.end());
      d90 = *at(k90);
    }
    // The window may keep these pairs out of the counts, so this is the
    // first look at them.
    if (!std::isfinite(d90)) {
      throw engine::MathError(engine::MathError::Kind::overflow);
    }
    table.dt.push_back(dt);
    table.q10.push_back(std::sqrt(d10));
    table.q50.push_back(std::sqrt(d50));
    table.q90.push_back(std::sqrt(d90));
  }
  return table;
}

}  // namespace embedding
