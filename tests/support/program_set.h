// The pairs of one dimension as the interactive program counts them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/engine.h"

namespace engine {

// Vectors 1 .. nj with nj = np - dim * lag and zmax from vectors 1 .. nj - 1;
// a failure of find_zmax ends before counting.
inline PairSet program_set(std::span<const double> x, std::int32_t lag,
                           std::int32_t dim) {
  const std::int64_t nj = std::ssize(x) - std::int64_t{dim} * lag;
  PairSet set;
  set.x = x;
  set.lag = lag;
  set.dim = dim;
  set.vectors = std::max<std::int64_t>(nj, 0);
  set.zmax = find_zmax(x, lag, dim, std::max<std::int64_t>(nj - 1, 0));
  return set;
}

}  // namespace engine
