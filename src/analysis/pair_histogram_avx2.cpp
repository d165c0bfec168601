// The first pass of the fast kernel with AVX2 and FMA, four partners at a
// time.
//
// Only the functions marked with the target attribute use AVX2 and FMA; the
// file itself is compiled for baseline x86-64, so that no shared inline code
// (the library's or ours) is emitted here in an AVX2 form that the linker
// could pick for callers on processors without it.
#include <immintrin.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "analysis/detail/pair_histogram_exact.h"
#include "analysis/detail/pair_histogram_kernel.h"

#define CORRSUM_TARGET_AVX2 __attribute__((target("avx2,fma")))

namespace analysis::detail {

namespace {

constexpr std::int32_t kWidth = 4;
// Two partial sums, even and odd components, halve the chain of dependent
// roundings, which bounds the speed in high dimensions.
constexpr std::size_t kChains = 2;

// Stores four s', raised to the floor and lowered to the ceiling of the
// table. NaN goes to the floor; the caller's `large` sends it to the exact
// path.
CORRSUM_TARGET_AVX2 inline void store_clamped(__m256d s,
                                              const LevelTable& table,
                                              double* out) {
  _mm256_storeu_pd(out,
                   _mm256_min_pd(_mm256_max_pd(s, _mm256_set1_pd(table.floor)),
                                 _mm256_set1_pd(table.ceiling)));
}

CORRSUM_TARGET_AVX2 inline __m256d large_lanes(__m256d s,
                                               const LevelTable& table) {
  return _mm256_cmp_pd(s, _mm256_set1_pd(table.exact_from), _CMP_NLT_UQ);
}

// Rows: the pairs (p, q + i), four partners at a time.
template <std::size_t kDim>
CORRSUM_TARGET_AVX2 bool fill_row(const RowInput& input, const PairRun& run,
                                  double* out) {
  const double* x = input.x;
  const std::int32_t lag = input.lag;
  const LevelTable& table = *input.table;
  const __m256d eps = _mm256_set1_pd(static_cast<double>(kDistanceEpsilon));
  __m256d ref[kDim];
  for (std::size_t k = 0; k < kDim; ++k) {
    ref[k] = _mm256_set1_pd(x[run.p + static_cast<std::int32_t>(k) * lag]);
  }
  __m256d large = _mm256_setzero_pd();
  std::int32_t i = 0;
  for (; i + kWidth <= run.count; i += kWidth) {
    const double* xq = x + run.q + i;
    __m256d partial[kChains];
    for (std::size_t k = 0; k < kDim; ++k) {
      const __m256d e = _mm256_sub_pd(
          _mm256_loadu_pd(xq + static_cast<std::int32_t>(k) * lag), ref[k]);
      partial[k % kChains] = k < kChains
                                 ? _mm256_mul_pd(e, e)
                                 : _mm256_fmadd_pd(e, e, partial[k % kChains]);
    }
    const __m256d sum =
        kDim < kChains ? partial[0] : _mm256_add_pd(partial[0], partial[1]);
    const __m256d s = _mm256_add_pd(sum, eps);
    large = _mm256_or_pd(large, large_lanes(s, table));
    store_clamped(s, table, out + i);
  }
  bool large_tail = false;
  for (; i < run.count; ++i) {
    const double s = approximate_s<static_cast<int>(kDim)>(input.x, input.lag,
                                                           run.p, run.q + i);
    large_tail |= !(s < table.exact_from);
    out[i] = clamp_to_table(s, table);
  }
  return large_tail || _mm256_movemask_pd(large) != 0;
}

// Diagonals, lag 1: along q - p = const the squared differences
// g(a) = (x[a + offset] - x[a])^2 are shared by neighbouring pairs, and the
// sum over a window of dim of them is built from sums of 2, 4 and 8, each
// formed once: about a third of the work of the row in dimension 10.
//
// With h2(j) = g(j) + g(j + 1), h4(j) = h2(j) + h2(j + 2) and
// h8(j) = h4(j) + h4(j + 4), pair p sums, by dim:
//   4: h4(p)          5: h4(p) + g(p+4)            6: h4(p) + h2(p+4)
//   7: (h4(p) + h2(p+4)) + g(p+6)                  8: h8(p)
//   9: h8(p) + g(p+8)                              10: h8(p) + h2(p+8)
// A vector holds four consecutive positions; the sums at the positions one
// or two further come from it and the next vector by a shuffle.

// Lanes 1..3 of a and lane 0 of b.
CORRSUM_TARGET_AVX2 inline __m256d next_one(__m256d a, __m256d b) {
  return _mm256_shuffle_pd(a, _mm256_permute2f128_pd(a, b, 0x21), 0b0101);
}
// Lanes 2, 3 of a and 0, 1 of b.
CORRSUM_TARGET_AVX2 inline __m256d next_two(__m256d a, __m256d b) {
  return _mm256_permute2f128_pd(a, b, 0x21);
}

template <std::size_t kDim>
CORRSUM_TARGET_AVX2 bool fill_diagonal(const RowInput& input,
                                       const PairRun& run, double* out) {
  const LevelTable& table = *input.table;
  const double* xp = input.x + run.p;
  const double* xq = input.x + run.q;
  const __m256d eps = _mm256_set1_pd(static_cast<double>(kDistanceEpsilon));
  const auto squares = [xp, xq](std::int32_t a) CORRSUM_TARGET_AVX2 {
    const __m256d e =
        _mm256_sub_pd(_mm256_loadu_pd(xq + a), _mm256_loadu_pd(xp + a));
    return _mm256_mul_pd(e, e);
  };
  // The block of pairs i .. i + 3 reads g three vectors ahead, up to
  // x[q + i + 15]; the pairs whose block would read past the series are
  // left to the scalar loop.
  constexpr std::int32_t kReadAhead = 3 * kWidth;
  const std::int32_t vector_count =
      std::min(run.count, kMaxValues - run.q - kReadAhead);
  __m256d large = _mm256_setzero_pd();
  std::int32_t i = 0;
  if (vector_count >= kWidth) {
    // g, h2 and h4 of the current block and the next ones.
    __m256d g0 = squares(0);
    __m256d g1 = squares(kWidth);
    __m256d g2 = squares(2 * kWidth);
    __m256d h2_0 = _mm256_add_pd(g0, next_one(g0, g1));
    __m256d h2_1 = _mm256_add_pd(g1, next_one(g1, g2));
    __m256d h4_0 = _mm256_add_pd(h2_0, next_two(h2_0, h2_1));
    for (; i + kWidth <= vector_count; i += kWidth) {
      const __m256d g3 = squares(i + 3 * kWidth);
      const __m256d h2_2 = _mm256_add_pd(g2, next_one(g2, g3));
      const __m256d h4_1 = _mm256_add_pd(h2_1, next_two(h2_1, h2_2));
      __m256d sum;
      if constexpr (kDim == 4) sum = h4_0;
      if constexpr (kDim == 5) sum = _mm256_add_pd(h4_0, g1);
      if constexpr (kDim == 6) sum = _mm256_add_pd(h4_0, h2_1);
      if constexpr (kDim == 7) {
        sum = _mm256_add_pd(_mm256_add_pd(h4_0, h2_1), next_two(g1, g2));
      }
      if constexpr (kDim == 8) sum = _mm256_add_pd(h4_0, h4_1);
      if constexpr (kDim == 9)
        sum = _mm256_add_pd(_mm256_add_pd(h4_0, h4_1), g2);
      if constexpr (kDim == 10) {
        sum = _mm256_add_pd(_mm256_add_pd(h4_0, h4_1), h2_2);
      }
      const __m256d s = _mm256_add_pd(sum, eps);
      large = _mm256_or_pd(large, large_lanes(s, table));
      store_clamped(s, table, out + i);
      g1 = g2;
      g2 = g3;
      h2_1 = h2_2;
      h4_0 = h4_1;
    }
  }
  bool large_tail = false;
  for (; i < run.count; ++i) {
    const double s =
        approximate_s<static_cast<int>(kDim)>(input.x, 1, run.p + i, run.q + i);
    large_tail |= !(s < table.exact_from);
    out[i] = clamp_to_table(s, table);
  }
  return large_tail || _mm256_movemask_pd(large) != 0;
}

template <std::size_t kDim>
constexpr PairKernel kRowKernel = {false, fill_row<kDim>};
template <std::size_t kDim>
constexpr PairKernel kDiagonalKernel = {true, fill_diagonal<kDim>};

}  // namespace

PairKernel pair_kernel_avx2(std::int32_t dim, std::int32_t lag) {
  static constexpr PairKernel kRows[kMaxDim] = {
      kRowKernel<1>, kRowKernel<2>, kRowKernel<3>, kRowKernel<4>,
      kRowKernel<5>, kRowKernel<6>, kRowKernel<7>, kRowKernel<8>,
      kRowKernel<9>, kRowKernel<10>};
  static constexpr PairKernel kDiagonals[kMaxDim] = {
      kRowKernel<1>,      kRowKernel<2>,      kRowKernel<3>,
      kDiagonalKernel<4>, kDiagonalKernel<5>, kDiagonalKernel<6>,
      kDiagonalKernel<7>, kDiagonalKernel<8>, kDiagonalKernel<9>,
      kDiagonalKernel<10>};
  assert(dim >= 1 && dim <= kMaxDim);
  return (lag == 1 ? kDiagonals : kRows)[dim - 1];
}

}  // namespace analysis::detail
