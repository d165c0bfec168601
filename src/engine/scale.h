// The scales the levels may be relative to, besides corrsum's find_zmax.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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
// Preconditions: as for PairSet (every component lies in x); checked,
// ArgumentError.
//   largest_squared_norm({1, 2, 3}, 1, 2, 2, 2.0, Norm::euclidean) -> 1
double largest_squared_norm(std::span<const double> x, std::int64_t lag,
                            std::int32_t dim, std::int64_t vectors,
                            double offset, Norm norm);

// Which delay vectors a count takes and what its levels are relative to:
// one value for the data, for each of its surrogates (the data's rule, so
// about the data's mean, applied to the surrogate's values) and for every
// front door (corrsum-count, the Python module).
struct CountRule {
  enum class Kind {
    centred,  // every vector; the largest squared norm about `offset`
    raw,      // every vector; the largest squared norm about 0
    corrsum,  // corrsum's n - m lag vectors; find_zmax over all but the last
    given,    // every vector; the squared scale given for each dimension
  };
  Kind kind = Kind::centred;
  Norm norm = Norm::euclidean;
  double offset = 0.0;                                 // centred: the mean
  std::vector<std::pair<std::int32_t, double>> given;  // (dim, zmax)

  // The vectors of dimension dim of n values at this lag, at least 0.
  //   centred_rule({1, 2, 3}, Norm::euclidean).vectors(3, 1, 2) -> 2
  std::int64_t vectors(std::int64_t n, std::int64_t lag,
                       std::int32_t dim) const;
  // The squared scale zmax of those vectors of x. Throws MathError on
  // overflow; precondition for `given`: dim is among the dimensions given.
  double scale(std::span<const double> x, std::int64_t lag, std::int32_t dim,
               std::int64_t vectors) const;
};

// The centred rule of the series `data`: about series_mean(data).
CountRule centred_rule(std::span<const double> data, Norm norm);

// The same with an offset of its own for each component k of a vector
// (offsets.size() == dim): vectors of several series centred each on its
// own mean. With every offset equal, the same as the function above.
double largest_squared_norm(std::span<const double> x, std::int64_t lag,
                            std::int32_t dim, std::int64_t vectors,
                            std::span<const double> offsets, Norm norm);

}  // namespace engine
