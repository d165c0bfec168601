// Test hooks of the count below a bound: every layout and cell size of the
// neighbour search forced in turn, so that the tests cover each stencil,
// not only the one the estimate picks.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/engine.h"

namespace engine::detail {

// The layouts and cell sizes the search tries on the set.
std::int32_t below_trials(const PairSet& set);

// count_pairs_below's search with trial `trial` (0 .. below_trials - 1)
// forced, dimension one included (no sweep); nothing where the search does
// not apply or the trial's stencil is too large.
std::optional<BelowCounts> count_below_with_trial(const PairSet& set,
                                                  std::int32_t below,
                                                  std::int32_t trial,
                                                  int threads);

}  // namespace engine::detail
