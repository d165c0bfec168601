// Hooks of the count below a bound for the tests and the benchmarks: the
// terms of the path's estimate, and every layout and cell size of the
// neighbour search forced in turn, so that the tests cover each stencil,
// not only the one the estimate picks.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/engine.h"

namespace engine::detail {

// The terms of the estimate by which count_pairs_below chooses its path:
// the search's work (its candidates; for the sweep of dimension one its
// evaluations at most), its runs of partners, and the cost of building it
// and of trying its layouts, in pairs of the all-pairs counter. Nothing
// where the search does not apply. For the benchmark of the choice.
struct BelowCost {
  std::int64_t work = 0;
  std::int64_t runs = 0;
  double build = 0.0;
  double total = 0.0;  // the search's estimated cost: it is taken below pairs
  bool sweep = false;
};
std::optional<BelowCost> below_cost(const PairSet& set, std::int32_t below,
                                    int threads = 0);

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
