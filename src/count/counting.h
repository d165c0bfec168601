// The counts of each embedding dimension: which vectors, which scale, then
// the engine. Also the two scales this program offers besides corrsum's.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/scale.h"

namespace count {

enum class Scale {
  centred,  // largest squared norm of the vectors of the centred series
  raw,      // largest squared norm of the vectors as read
  corrsum,  // corrsum's vectors, scale and pairs (no window)
};

struct CountSettings {
  std::int64_t lag = 1;
  std::int32_t dim_first = 1;
  std::int32_t dim_last = 10;
  std::int64_t theiler = 0;
  engine::Norm norm = engine::Norm::euclidean;
  Scale scale = Scale::centred;
  int threads = 0;  // 0: the engine's default
  // 0: every level. Else only the levels below this one (2 .. 101) are
  // counted, the other pairs as one total.
  std::int32_t below = 0;
  engine::BelowPath below_path = engine::BelowPath::choose;
};

struct DimensionResult {
  std::int32_t m = 0;
  std::int64_t vectors = 0;
  std::int64_t pairs = 0;
  double scale = 0.0;  // the squared scale zmax of the levels
  engine::Counts counts{};
  // With a bound: the pairs at or above it, and the pairs the counter
  // looked at (all of them where it counted every pair).
  std::int64_t above = 0;
  std::int64_t candidates = 0;
};

// The vectors and scale rule of the settings, for the data and its
// surrogates alike; the centred rule is about `mean` (the data's).
engine::CountRule count_rule(const CountSettings& settings, double mean);

// The delay vectors of dimension m: n - (m - 1) lag, or corrsum's n - m lag
// with Scale::corrsum; never below 0.
std::int64_t vector_count(std::int64_t n, const CountSettings& settings,
                          std::int32_t m);

// The pair set of dimension m, scale included.
engine::PairSet pair_set(std::span<const double> x,
                         const CountSettings& settings, std::int32_t m,
                         double mean);

// Counts every dimension of the settings. `progress`, if set, is called now
// and then with the share of the work done (0 to 1). Throws Error (file
// `name`) when a dimension cannot be scaled or a distance overflows.
std::vector<DimensionResult> count_dimensions(
    std::span<const double> x, const CountSettings& settings,
    const std::string& name, const std::function<void(double)>& progress);

}  // namespace count
