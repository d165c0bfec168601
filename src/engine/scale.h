// The scales the levels may be relative to, besides corrsum's find_zmax.
#pragma once

#include <cstdint>
#include <span>

#include "engine/engine.h"

namespace engine {

// The mean of x: the values summed in order in extended precision, divided
// by their number, rounded to binary64. 0 for an empty series.
double series_mean(std::span<const double> x);

// The largest squared norm of the delay vectors 0 .. vectors - 1 of the
// series x - offset, in the arithmetic of the pair distances: each component
// x - offset formed and squared in extended precision; Euclidean: the sum
// rounded to binary64 at every step; max: the largest fl64(c * c). With
// offset = series_mean(x) the levels do not move with an offset of the
// series. Throws MathError(overflow) when a squared norm overflows binary64.
// Preconditions: as for PairSet (every component lies in x).
//   largest_squared_norm({1, 2, 3}, 1, 2, 2, 2.0, Norm::euclidean) -> 1
double largest_squared_norm(std::span<const double> x, std::int64_t lag,
                            std::int32_t dim, std::int64_t vectors,
                            double offset, Norm norm);

}  // namespace engine
