// The first pass of the fast kernel with AVX2 and FMA, four partners at a
// time.
//
// Only the functions marked with the target attribute use AVX2 and FMA; the
// file itself is compiled for baseline x86-64, so that no shared inline code
// (the library's or ours) is emitted here in an AVX2 form that the linker
// could pick for callers on processors without it.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/detail/exact.h"
#include "engine/detail/kernel.h"

#define CORRSUM_TARGET_AVX2 __attribute__((target("avx2,fma")))

namespace engine::detail {

namespace {

constexpr std::int32_t kWidth = 4;
// Two partial sums, even and odd components, halve the chain of dependent
// roundings, which bounds the speed in high dimensions.
constexpr std::size_t kChains = 2;

CORRSUM_TARGET_AVX2 inline __m256d large_lanes(__m256d s, __m256d exact_from) {
  return _mm256_cmp_pd(s, exact_from, _CMP_NLT_UQ);
}

// Where the first pass puts its s': stored clamped, for the table.
struct StoreS {
  // Copies of the constants: the stores may alias the table they come from.
  CORRSUM_TARGET_AVX2 StoreS(const LevelTable& table_in, double* out_in)
      : table(table_in),
        out(out_in),
        floor(_mm256_set1_pd(table_in.floor)),
        ceiling(_mm256_set1_pd(table_in.ceiling)) {}
  // NaN goes to the floor; the caller's `large` sends it to the exact path.
  CORRSUM_TARGET_AVX2 void put(__m256d s, std::int32_t i) {
    _mm256_storeu_pd(out + i, _mm256_min_pd(_mm256_max_pd(s, floor), ceiling));
  }
  void put_one(double s, std::int32_t i) { out[i] = clamp_to_table(s, table); }
  void finish() {}

  const LevelTable& table;
  double* out;
  __m256d floor;
  __m256d ceiling;
};

// Or its word W, whose top bits are the bin; a flagged pair gets 0, and the
// second pass finds it in bin kFlaggedBin.
struct StoreBin {
  // Copies of the constants: the stores may alias the tables they come from.
  CORRSUM_TARGET_AVX2 StoreBin(const ExponentBins& bins_in,
                               std::uint64_t* out_in)
      : bins(bins_in),
        out(out_in),
        bias(_mm256_set1_epi64x(static_cast<long long>(bins_in.bias))),
        window(_mm256_set1_epi64x(
            static_cast<long long>(2 * bins_in.half_window))),
        fraction(_mm256_set1_epi64x((1LL << 52) - 1)) {}

  // Unclamped: every bin below the table has the lowest level, every bin
  // above it the highest. A flagged pair gets the word 0, and the second pass
  // finds it there.
  CORRSUM_TARGET_AVX2 void put(__m256d s, std::int32_t i) {
    const __m256d square = _mm256_mul_pd(s, s);
    const __m256i word = _mm256_add_epi64(
        _mm256_castpd_si256(_mm256_mul_pd(square, square)), bias);
    const __m256i flag =
        _mm256_cmpgt_epi64(window, _mm256_and_si256(word, fraction));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_andnot_si256(flag, word));
  }
  void put_one(double s, std::int32_t i) {
    const std::uint64_t word = exponent_bin_word(exponent_bin_y(s), bins);
    out[i] = in_flag_window(word, bins) ? ExponentBins::kFlaggedBin : word;
  }
  void finish() {}

  const ExponentBins& bins;
  std::uint64_t* out;
  __m256i bias;
  __m256i window;
  __m256i fraction;
};

// Rows: the pairs (p, q + i), four partners at a time. The max norm takes
// the largest square instead of the sum; max is exact, so the chains do not
// change its value. A NaN square could be lost by the max instructions, so
// on unbounded values every square is checked, not only s'.
template <Norm kNorm, std::size_t kDim, bool kCheckLarge, class Sink>
CORRSUM_TARGET_AVX2 bool fill_row(const RowInput& input, const PairRun& run,
                                  Sink&& sink) {
  const double* x = input.x;
  const std::int64_t lag = input.lag;
  const LevelTable& table = *input.table;
  const __m256d eps = _mm256_set1_pd(static_cast<double>(kDistanceEpsilon));
  const __m256d exact_from = _mm256_set1_pd(table.exact_from);
  const std::int32_t count = run.count;
  __m256d ref[kDim];
  for (std::size_t k = 0; k < kDim; ++k) {
    ref[k] = _mm256_set1_pd(x[run.p + static_cast<std::int64_t>(k) * lag]);
  }
  __m256d large = _mm256_setzero_pd();
  std::int32_t i = 0;
  for (; i + kWidth <= count; i += kWidth) {
    const double* xq = x + run.q + i;
    __m256d partial[kChains];
    for (std::size_t k = 0; k < kDim; ++k) {
      const __m256d e = _mm256_sub_pd(
          _mm256_loadu_pd(xq + static_cast<std::int64_t>(k) * lag), ref[k]);
      if constexpr (kNorm == Norm::euclidean) {
        partial[k % kChains] =
            k < kChains ? _mm256_mul_pd(e, e)
                        : _mm256_fmadd_pd(e, e, partial[k % kChains]);
      } else {
        const __m256d square = _mm256_mul_pd(e, e);
        if constexpr (kCheckLarge) {
          large = _mm256_or_pd(large, large_lanes(square, exact_from));
        }
        partial[k % kChains] =
            k < kChains ? square : _mm256_max_pd(square, partial[k % kChains]);
      }
    }
    __m256d sum = partial[0];
    if constexpr (kDim >= kChains) {
      sum = kNorm == Norm::euclidean ? _mm256_add_pd(partial[0], partial[1])
                                     : _mm256_max_pd(partial[0], partial[1]);
    }
    const __m256d s = _mm256_add_pd(sum, eps);
    if constexpr (kCheckLarge) {
      large = _mm256_or_pd(large, large_lanes(s, exact_from));
    }
    sink.put(s, i);
  }
  bool large_tail = false;
  for (; i < run.count; ++i) {
    const double s = approximate_s<kNorm, static_cast<int>(kDim)>(
        input.x, input.lag, run.p, run.q + i);
    large_tail |= !(s < table.exact_from);
    sink.put_one(s, i);
  }
  sink.finish();
  return large_tail || _mm256_movemask_pd(large) != 0;
}

// The same for a dimension known only at run time (above the templated
// ones): the reference components are broadcast as they are needed.
template <Norm kNorm, bool kCheckLarge, class Sink>
CORRSUM_TARGET_AVX2 bool fill_row_any_dim(const RowInput& input,
                                          const PairRun& run, Sink&& sink) {
  const double* x = input.x;
  const std::int64_t lag = input.lag;
  const std::int32_t dim = input.dim;
  const LevelTable& table = *input.table;
  const __m256d eps = _mm256_set1_pd(static_cast<double>(kDistanceEpsilon));
  const __m256d exact_from = _mm256_set1_pd(table.exact_from);
  const std::int32_t count = run.count;
  __m256d large = _mm256_setzero_pd();
  std::int32_t i = 0;
  for (; i + kWidth <= count; i += kWidth) {
    const double* xq = x + run.q + i;
    __m256d partial[kChains];
    for (std::int32_t k = 0; k < dim; ++k) {
      const std::size_t chain = static_cast<std::size_t>(k) % kChains;
      const __m256d e = _mm256_sub_pd(_mm256_loadu_pd(xq + k * lag),
                                      _mm256_set1_pd(x[run.p + k * lag]));
      if constexpr (kNorm == Norm::euclidean) {
        partial[chain] = k < static_cast<std::int32_t>(kChains)
                             ? _mm256_mul_pd(e, e)
                             : _mm256_fmadd_pd(e, e, partial[chain]);
      } else {
        const __m256d square = _mm256_mul_pd(e, e);
        if constexpr (kCheckLarge) {
          large = _mm256_or_pd(large, large_lanes(square, exact_from));
        }
        partial[chain] = k < static_cast<std::int32_t>(kChains)
                             ? square
                             : _mm256_max_pd(square, partial[chain]);
      }
    }
    // dim > kChains here.
    const __m256d sum = kNorm == Norm::euclidean
                            ? _mm256_add_pd(partial[0], partial[1])
                            : _mm256_max_pd(partial[0], partial[1]);
    const __m256d s = _mm256_add_pd(sum, eps);
    if constexpr (kCheckLarge) {
      large = _mm256_or_pd(large, large_lanes(s, exact_from));
    }
    sink.put(s, i);
  }
  bool large_tail = false;
  for (; i < run.count; ++i) {
    const double s =
        approximate_s(input.x, input.lag, kNorm, dim, run.p, run.q + i);
    large_tail |= !(s < table.exact_from);
    sink.put_one(s, i);
  }
  sink.finish();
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

// The sum of the Euclidean norm, the largest of the max norm.
template <Norm kNorm>
CORRSUM_TARGET_AVX2 inline __m256d combine(__m256d a, __m256d b) {
  if constexpr (kNorm == Norm::euclidean) {
    return _mm256_add_pd(a, b);
  } else {
    return _mm256_max_pd(a, b);
  }
}

// The max norm takes the same tree with max for +: max is exact, so the
// grouping does not change it. Its squares are checked one by one on
// unbounded values, as in the rows (some belong to pairs beyond the run:
// a false alarm only sends the run to the careful path).
template <Norm kNorm, std::size_t kDim, bool kCheckLarge, class Sink>
CORRSUM_TARGET_AVX2 bool fill_diagonal(const RowInput& input,
                                       const PairRun& run, Sink&& sink) {
  const LevelTable& table = *input.table;
  const double* xp = input.x + run.p;
  const double* xq = input.x + run.q;
  const __m256d eps = _mm256_set1_pd(static_cast<double>(kDistanceEpsilon));
  const __m256d exact_from = _mm256_set1_pd(table.exact_from);
  __m256d large = _mm256_setzero_pd();
  const auto squares = [xp, xq, &large,
                        exact_from](std::int32_t a) CORRSUM_TARGET_AVX2 {
    const __m256d e =
        _mm256_sub_pd(_mm256_loadu_pd(xq + a), _mm256_loadu_pd(xp + a));
    const __m256d square = _mm256_mul_pd(e, e);
    if constexpr (kCheckLarge && kNorm == Norm::max) {
      large = _mm256_or_pd(large, large_lanes(square, exact_from));
    }
    return square;
  };
  // The block of pairs i .. i + 3 reads g three vectors ahead, up to
  // x[q + i + 15]; the pairs whose block would read past the series are
  // left to the scalar loop.
  constexpr std::int64_t kReadAhead = 3 * kWidth;
  const auto vector_count = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(input.size - run.q - kReadAhead, 0, run.count));
  std::int32_t i = 0;
  if (vector_count >= kWidth) {
    // g, h2 and h4 of the current block and the next ones.
    __m256d g0 = squares(0);
    __m256d g1 = squares(kWidth);
    __m256d g2 = squares(2 * kWidth);
    __m256d h2_0 = combine<kNorm>(g0, next_one(g0, g1));
    __m256d h2_1 = combine<kNorm>(g1, next_one(g1, g2));
    __m256d h4_0 = combine<kNorm>(h2_0, next_two(h2_0, h2_1));
    for (; i + kWidth <= vector_count; i += kWidth) {
      const __m256d g3 = squares(i + 3 * kWidth);
      const __m256d h2_2 = combine<kNorm>(g2, next_one(g2, g3));
      const __m256d h4_1 = combine<kNorm>(h2_1, next_two(h2_1, h2_2));
      __m256d sum;
      if constexpr (kDim == 4) sum = h4_0;
      if constexpr (kDim == 5) sum = combine<kNorm>(h4_0, g1);
      if constexpr (kDim == 6) sum = combine<kNorm>(h4_0, h2_1);
      if constexpr (kDim == 7) {
        sum = combine<kNorm>(combine<kNorm>(h4_0, h2_1), next_two(g1, g2));
      }
      if constexpr (kDim == 8) sum = combine<kNorm>(h4_0, h4_1);
      if constexpr (kDim == 9)
        sum = combine<kNorm>(combine<kNorm>(h4_0, h4_1), g2);
      if constexpr (kDim == 10) {
        sum = combine<kNorm>(combine<kNorm>(h4_0, h4_1), h2_2);
      }
      const __m256d s = _mm256_add_pd(sum, eps);
      if constexpr (kCheckLarge) {
        large = _mm256_or_pd(large, large_lanes(s, exact_from));
      }
      sink.put(s, i);
      g1 = g2;
      g2 = g3;
      h2_1 = h2_2;
      h4_0 = h4_1;
    }
  }
  bool large_tail = false;
  for (; i < run.count; ++i) {
    const double s = approximate_s<kNorm, static_cast<int>(kDim)>(
        input.x, 1, run.p + i, run.q + i);
    large_tail |= !(s < table.exact_from);
    sink.put_one(s, i);
  }
  sink.finish();
  return large_tail || _mm256_movemask_pd(large) != 0;
}

// With every value bounded no s' can reach exact_from (see bounded). The
// sink decides what a pair leaves behind: its s' (StoreS) or its bin
// (StoreBin).
template <Norm kNorm, std::size_t kDim, bool kDiagonal, class Sink>
CORRSUM_TARGET_AVX2 bool fill_into(const RowInput& input, const PairRun& run,
                                   Sink&& sink) {
  if constexpr (kDiagonal) {
    return input.bounded ? fill_diagonal<kNorm, kDim, false>(input, run, sink)
                         : fill_diagonal<kNorm, kDim, true>(input, run, sink);
  } else if constexpr (kDim == 0) {
    return input.bounded ? fill_row_any_dim<kNorm, false>(input, run, sink)
                         : fill_row_any_dim<kNorm, true>(input, run, sink);
  } else {
    return input.bounded ? fill_row<kNorm, kDim, false>(input, run, sink)
                         : fill_row<kNorm, kDim, true>(input, run, sink);
  }
}
template <Norm kNorm, std::size_t kDim, bool kDiagonal>
CORRSUM_TARGET_AVX2 bool fill_s(const RowInput& input, const PairRun& run,
                                double* out) {
  return fill_into<kNorm, kDim, kDiagonal>(input, run,
                                           StoreS(*input.table, out));
}
template <Norm kNorm, std::size_t kDim, bool kDiagonal>
CORRSUM_TARGET_AVX2 bool fill_bins(const RowInput& input, const PairRun& run,
                                   std::uint64_t* out) {
  return fill_into<kNorm, kDim, kDiagonal>(input, run,
                                           StoreBin(*input.bins, out));
}

// Dimensions with kernels of their own; 0 stands for the others.
constexpr std::size_t kTemplatedDims = 10;

template <Norm kNorm, std::size_t kDim>
constexpr PairKernel kRowKernel = {false, fill_s<kNorm, kDim, false>,
                                   fill_bins<kNorm, kDim, false>};
template <Norm kNorm, std::size_t kDim>
constexpr PairKernel kDiagonalKernel = {true, fill_s<kNorm, kDim, true>,
                                        fill_bins<kNorm, kDim, true>};

// Rows for every dimension; with lag 1 the diagonals for dimensions 4 to
// 10.
template <Norm kNorm, bool kDiagonals, std::size_t... kDims>
constexpr std::array<PairKernel, kMaxDim> avx2_kernels(
    std::index_sequence<kDims...>) {
  std::array<PairKernel, kMaxDim> kernels{};
  for (auto& kernel : kernels) kernel = kRowKernel<kNorm, 0>;
  ((kernels[kDims] =
        kDiagonals && kDims + 1 >= 4
            ? kDiagonalKernel<kNorm, std::max<std::size_t>(kDims + 1, 4)>
            : kRowKernel<kNorm, kDims + 1>),
   ...);
  return kernels;
}

// Several dimensions at once, rows: the pairs (p, q + i). Component k of
// every dimension from k + 1 on adds the same square, so one running sum
// gives each dimension's s' as it passes that dimension's last component:
// one difference and one fused multiply-add per pair and component instead
// of one per pair, component and dimension. Euclidean: the sum starts from
// eps, so that after m components it is s' of dimension m (eps is one more
// term of the sum, with fewer roundings than any square); max: a running
// maximum, eps added for each dimension. Bounded values only: no s' can
// reach exact_from or be NaN (section 5), so nothing is checked.
// kLast > 0: the last dimension, known at compile time; 0: any.
template <Norm kNorm, std::int32_t kLast>
CORRSUM_TARGET_AVX2 void fill_group_rows(const GroupInput& input,
                                         const PairRun& run,
                                         const std::int32_t* count,
                                         std::uint64_t* out) {
  const double* x = input.x;
  const std::int64_t lag = input.lag;
  const std::int32_t dims = input.dims;
  const std::int32_t first = input.first_dim;
  const std::int32_t last = kLast > 0 ? kLast : first + dims - 1;
  const __m256d eps = _mm256_set1_pd(static_cast<double>(kDistanceEpsilon));
  const __m256i fraction = _mm256_set1_epi64x((1LL << 52) - 1);
  alignas(32) std::uint64_t bias[kMaxDim][kWidth];
  alignas(32) std::uint64_t window[kMaxDim][kWidth];
  for (std::int32_t j = 0; j < dims; ++j) {
    for (std::int32_t l = 0; l < kWidth; ++l) {
      bias[j][l] = input.bins[j]->bias;
      window[j][l] = 2 * input.bins[j]->half_window;
    }
  }
  __m256d ref[static_cast<std::size_t>(kLast > 0 ? kLast : kMaxDim)];
  for (std::int32_t k = 0; k < last; ++k) {
    ref[k] = _mm256_set1_pd(x[run.p + k * lag]);
  }
  // Every dimension holds the pairs below the last one's count. Two groups
  // of four pairs at a time: the running sum is a chain of dependent
  // operations, and two chains keep the pipes busy.
  constexpr std::int32_t kStep = 2 * kWidth;
  const std::int32_t common = count[dims - 1];
  std::int32_t i = 0;
  for (; i + kStep <= common; i += kStep) {
    const double* xq = x + run.q + i;
    __m256d sum[2] = {eps, eps};
    const auto put = [&](std::int32_t j, std::size_t h,
                         __m256d s) CORRSUM_TARGET_AVX2 {
      const __m256d square = _mm256_mul_pd(s, s);
      const __m256i word = _mm256_add_epi64(
          _mm256_castpd_si256(_mm256_mul_pd(square, square)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(bias[j])));
      const __m256i flag = _mm256_cmpgt_epi64(
          _mm256_load_si256(reinterpret_cast<const __m256i*>(window[j])),
          _mm256_and_si256(word, fraction));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + j * kGroupRunLength + i +
                                     static_cast<std::int32_t>(h) * kWidth),
          _mm256_andnot_si256(flag, word));
    };
#pragma GCC unroll 10
    for (std::int32_t k = 0; k < last; ++k) {
      for (std::size_t h = 0; h < 2; ++h) {
        const __m256d e = _mm256_sub_pd(
            _mm256_loadu_pd(xq + k * lag +
                            static_cast<std::int32_t>(h) * kWidth),
            ref[k]);
        if constexpr (kNorm == Norm::euclidean) {
          sum[h] = _mm256_fmadd_pd(e, e, k == 0 ? eps : sum[h]);
        } else {
          const __m256d square = _mm256_mul_pd(e, e);
          sum[h] = k == 0 ? square : _mm256_max_pd(square, sum[h]);
        }
      }
      const std::int32_t j = k + 1 - first;
      if (j < 0) continue;
      for (std::size_t h = 0; h < 2; ++h) {
        put(j, h,
            kNorm == Norm::euclidean ? sum[h] : _mm256_add_pd(sum[h], eps));
      }
    }
  }
  // The rest of each dimension's pairs one by one, in component order.
  for (std::int32_t j = 0; j < dims; ++j) {
    const ExponentBins& bins = *input.bins[j];
    for (std::int32_t t = i; t < count[j]; ++t) {
      const double s =
          approximate_s(x, lag, kNorm, first + j, run.p, run.q + t);
      const std::uint64_t word = exponent_bin_word(exponent_bin_y(s), bins);
      out[j * kGroupRunLength + t] =
          in_flag_window(word, bins) ? ExponentBins::kFlaggedBin : word;
    }
  }
}

// The first pass of each norm and last dimension up to 10; 0 for the rest.
using GroupFill = void (*)(const GroupInput&, const PairRun&,
                           const std::int32_t*, std::uint64_t*);
template <Norm kNorm, std::int32_t... kLast>
constexpr std::array<GroupFill, sizeof...(kLast)> group_fills(
    std::integer_sequence<std::int32_t, kLast...>) {
  return {fill_group_rows<kNorm, kLast>...};
}

}  // namespace

void fill_group_bins_avx2(const GroupInput& input, const PairRun& run,
                          const std::int32_t* count, std::uint64_t* out) {
  // Index 0 takes a last dimension known only at run time.
  static constexpr auto kEuclidean = group_fills<Norm::euclidean>(
      std::make_integer_sequence<std::int32_t, 11>());
  static constexpr auto kMax =
      group_fills<Norm::max>(std::make_integer_sequence<std::int32_t, 11>());
  // The dimensions with pairs in this run: near the end of the series the
  // reference vector may have no components in the higher ones.
  GroupInput active = input;
  while (active.dims > 0 && count[active.dims - 1] == 0) --active.dims;
  if (active.dims == 0) return;
  const std::int32_t last = active.first_dim + active.dims - 1;
  const auto index = static_cast<std::size_t>(last <= 10 ? last : 0);
  (input.norm == Norm::euclidean ? kEuclidean : kMax)[index](active, run, count,
                                                             out);
}

PairKernel pair_kernel_avx2(Norm norm, std::int32_t dim, std::int64_t lag) {
  constexpr auto kDims = std::make_index_sequence<kTemplatedDims>();
  static constexpr auto kRows = avx2_kernels<Norm::euclidean, false>(kDims);
  static constexpr auto kDiagonals = avx2_kernels<Norm::euclidean, true>(kDims);
  static constexpr auto kMaxRows = avx2_kernels<Norm::max, false>(kDims);
  static constexpr auto kMaxDiagonals = avx2_kernels<Norm::max, true>(kDims);
  assert(dim >= 1 && dim <= kMaxDim);
  const auto d = static_cast<std::size_t>(dim - 1);
  if (norm == Norm::max) return lag == 1 ? kMaxDiagonals[d] : kMaxRows[d];
  return lag == 1 ? kDiagonals[d] : kRows[d];
}

}  // namespace engine::detail
