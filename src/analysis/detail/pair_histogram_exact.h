// The prescribed arithmetic of one pair, shared by the reference counter and
// by the exact fallback of the fast kernel, so that both give the same level
// for the same distance by construction.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/run_data.h"
#include "records/detail/extended.h"

namespace analysis::detail {

// 1.0E-8 as binary32, widened: 9.99999993922529e-09, bits 0x3E45798EE0000000.
inline constexpr long double kDistanceEpsilon = 1.0E-8f;

// Passes of a counted loop from a to b by s: (b - a + s) / s in 32-bit
// arithmetic, zero or less meaning none.
std::int32_t pass_count(std::int32_t a, std::int32_t b, std::int32_t s);

// Squared distance of the delay vectors i and j (1-based), component by
// component in extended precision, rounded to binary64 at every store.
// Throws MathError(overflow) at the first store that does not fit binary64.
double exact_squared_distance(std::span<const double, kMaxValues> x,
                              std::int32_t lag, std::int32_t dim,
                              std::int32_t i, std::int32_t j);

// The level (1..100) of a pair with squared distance `dist`, given
// log_zmax = ln(zmax) in extended precision.
std::int32_t exact_level(double dist, long double log_zmax, double bin_width);

}  // namespace analysis::detail
