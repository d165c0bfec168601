// Whether the two halves of a series look alike: the evidence corrsum-d2's
// stationarity test reads. No I/O.
//
// Small-scale structure: for each dimension, the pairs of the data's pair set
// split three ways by where their vectors lie (vectors 0 .. h - 1 are the
// first half, h .. V - 1 the second, h = V / 2): both in the first half, both
// in the second, one in each (the cross pairs). Each is counted exactly, at
// the data's scale and window, so that the three add up to the data's counts;
// the cross counts are the data's minus the two halves'. A stationary series
// has cross sums C_x(r) like each half's own; a drifting one has fewer close
// cross pairs, as the halves lie in different places.
//
// Values: the two-sample Kolmogorov-Smirnov distance between the values of
// the first and second half of the series, with its p-value at effective
// sizes n_i / max(1, 2 tau), tau the autocorrelation's 1/e time: correlated
// values are not n independent draws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "count/counting.h"
#include "surrogates/halves.h"
#include "surrogates/persistence.h"

namespace count {

using HalfCounts = surrogates::HalfCounts;

struct HalvesOfDimension {
  std::int32_t m = 0;
  HalfCounts first;
  HalfCounts second;
  HalfCounts cross;
};

struct Stationarity {
  surrogates::HalvesTest values;
  surrogates::Persistence persistence;
  std::vector<HalvesOfDimension> dimensions;  // in the order of `data`
};

// The evidence for series x counted into `data` with `settings`. Throws
// Error (file `name`) when a distance overflows.
Stationarity stationarity(std::span<const double> x,
                          const CountSettings& settings,
                          const std::vector<DimensionResult>& data,
                          const std::string& name);

}  // namespace count
