// The small-scale half of the stationarity evidence: a pair set's pairs split
// by where their vectors lie (engine::halves: vectors 0 .. h - 1 and
// h .. V - 1, h = V / 2): within the first half, within the second, or
// across (one vector in each). The two within parts are
// counted exactly at the set's scale and window, so that the three add up to
// the data's counts level by level; the cross part is the data's minus them.
// corrsum-count records the parts, corrsum-d2 tests them
// (estimate/stationarity.h). No I/O.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace surrogates {

struct HalfCounts {
  std::int64_t vectors = 0;  // 0 for the cross pairs
  std::int64_t pairs = 0;
  engine::Counts counts{};
};

struct Halves {
  HalfCounts first;
  HalfCounts second;
  HalfCounts cross;
};

// The parts of `set`, whose own counts are `data` with `data_pairs` pairs
// (count_pairs(set), pair_count(set)). Throws engine::MathError as
// count_pairs does.
Halves count_halves(const engine::PairSet& set, const engine::Counts& data,
                    std::int64_t data_pairs,
                    const engine::Options& options = {});

}  // namespace surrogates
