// The space-time separation table: for a range of time separations dt, the
// distances below which 10 %, 50 % and 90 % of the pairs of vectors dt
// apart lie. Where the curves stop rising with dt, temporal neighbours no
// longer lie closer than the attractor's own neighbours; a Theiler window
// of that many samples keeps them out of the counts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/engine.h"

namespace embedding {

// dt never goes beyond this unless the Theiler window asks for more.
inline constexpr std::int64_t kStpMaxDt = 1000;
// Every dt up to here: the curves usually stop rising within it.
inline constexpr std::int64_t kStpEveryDtUpTo = 100;
// Beyond it, about this many separations up to the bound.
inline constexpr std::int64_t kStpCoarsePoints = 100;

struct StpTable {
  std::int32_t dim = 0;
  std::vector<std::int64_t> dt;
  // Distances in the units of the series (not squared, not scaled).
  std::vector<double> q10;
  std::vector<double> q50;
  std::vector<double> q90;
};

// The separations tabulated for `vectors` vectors and a window `theiler`:
// bound T = min(vectors / 2, max(kStpMaxDt, 2 theiler)); every dt from 1 to
// min(T, kStpEveryDtUpTo), then the multiples of s = ceil(T /
// kStpCoarsePoints) up to T. Empty with fewer than 2 vectors.
//   stp_separations(5000, 0) -> {1, 2, ..., 100, 110, 120, ..., 1000}
std::vector<std::int64_t> stp_separations(std::int64_t vectors,
                                          std::int64_t theiler);

// The q-quantile of N values as an index into them sorted ascending: the
// smallest value that at least q N of them do not exceed, q = tenths / 10.
//   quantile_index(10, 1) -> 0     quantile_index(10, 5) -> 4
std::int64_t quantile_index(std::int64_t count, std::int32_t tenths);

// The exact quantiles over the vectors - dt pairs (i, i + dt) of dimension
// `dim` for each separation, distances by `norm` with the engine's rounding
// (each squared difference in extended precision, the sum rounded to
// binary64 at every step; max: the largest rounded square), then the root.
// `threads` >= 1 share the distances of each dt. With `stride` s > 1 only
// the pairs (i, i + dt) with i a multiple of s are taken: the quantiles of a
// sample, for a quick look at a long series. Throws
// engine::MathError(overflow) when a tabulated distance overflows.
StpTable space_time_separation(std::span<const double> x, std::int64_t lag,
                               std::int32_t dim, std::int64_t vectors,
                               engine::Norm norm,
                               const std::vector<std::int64_t>& separations,
                               int threads, std::int64_t stride = 1);

}  // namespace embedding
