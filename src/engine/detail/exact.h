// The prescribed arithmetic of one pair, shared by the reference counter and
// by the exact fallback of the fast counter, so that both give the same level
// for the same distance by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/grid.h"
#include "extended/extended.h"

namespace engine::detail {

using extended::Extended;

// Throw ArgumentError unless 1 <= dim <= kMaxDim, lag >= 0,
// 0 <= vectors <= kMaxVectors and every component of vectors
// 0 .. vectors - 1 lies among the `size` values of the series.
void check_dimension(std::int64_t dim);
void check_vectors(std::size_t size, std::int64_t lag, std::int64_t dim,
                   std::int64_t vectors);

// Squared distance of the vectors i and j (0-based) of the set: component by
// component in extended precision; Euclidean: rounded to binary64 at every
// store of the sum; max: the largest binary64 square. Throws
// MathError(overflow) at the first store that is not finite.
double exact_squared_distance(const PairSet& set, std::int64_t i,
                              std::int64_t j);

// The level (1..100) of a pair with squared distance `dist`, given
// log_zmax = ln(zmax) in extended precision.
std::int32_t exact_level(double dist, Extended log_zmax);

// The pairs of a tile clipped to the set: reference vectors
// [ref_begin, ref_end) and, for reference i, partners [first(i), partner_end).
struct ClippedTile {
  std::int64_t ref_begin = 0;
  std::int64_t ref_end = 0;
  std::int64_t partner_begin = 0;
  std::int64_t partner_end = 0;
  std::int64_t theiler = 0;
  std::int64_t first(std::int64_t i) const {
    return i + theiler + 1 > partner_begin ? i + theiler + 1 : partner_begin;
  }
};
ClippedTile clip(const PairSet& set, const Tile& tile);

// The straightforward reading of the counting rules, one logarithm and one
// division per pair, in the sequential order: per reference vector first
// every distance, then every level. `dist` is scratch. The oracle of the
// fast counter.
void count_tile_reference(const PairSet& set, const Tile& tile,
                          std::vector<double>& dist, Counts& counts);

}  // namespace engine::detail
