// The level grid, the largest squared norm and the pair-distance histogram.
//
// Every expression is evaluated in x87 extended precision (long double) and
// rounded to binary32 or binary64 only where it is stored: the squared-norm
// accumulator is binary32, dist is binary64. Kernels do no I/O; arithmetic
// failures throw MathError.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "analysis/math_error.h"
#include "analysis/run_data.h"

namespace analysis {

struct LevelGrid {
  float ratio;  // 2^-0.125, bits 0x3F6AC0C7
  std::array<double, kLevelCount> levels;
  double bin_width;  // 2 |ln ratio|, bits 0x3FC62E42E4A82223
};

LevelGrid build_levels();

struct ZmaxResult {
  std::int32_t nj;    // np - dim * lag
  std::int32_t istp;  // istp_table(dim)
  double zmax;        // largest squared norm of vectors 1 .. nj - 1
};

// Precondition: 1 <= dim <= 10, lag >= 0, dim * lag fits 32 bits.
// Throws MathError(overflow) when a squared norm overflows binary32.
ZmaxResult find_zmax(std::span<const double, kMaxValues> x, std::int32_t np,
                     std::int32_t lag,
                     std::span<const std::int32_t, kMaxDim> istp_table,
                     std::int32_t dim);

struct PairInput {
  std::span<const double, kMaxValues> x;
  std::int32_t lag;
  std::int32_t dim;
  std::int32_t nj;
  std::int32_t istp;
  double zmax;
  double bin_width;
};

// Adds every pair of the dimension to `ceps_row` (levels 1..100 at 0..99).
// Throws MathError(log_of_zero) at the first pair's ln(zmax) when zmax is 0,
// MathError(overflow) at the store of a squared distance that overflows.
void count_pairs(const PairInput& input, std::span<double, kMaxValues> dist,
                 std::span<float, kLevelCount> ceps_row);

// The straightforward reading of the counting rules, one logarithm and one
// division per pair: the oracle of count_pairs.
void count_pairs_reference(const PairInput& input,
                           std::span<double, kMaxValues> dist,
                           std::span<float, kLevelCount> ceps_row);

}  // namespace analysis
