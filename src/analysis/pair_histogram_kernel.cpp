#include "analysis/detail/pair_histogram_kernel.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>

#include "analysis/detail/pair_histogram_exact.h"

namespace analysis::detail {

namespace {

constexpr std::int32_t kMiddleLevel = 75;
constexpr double kLargestFinite = std::numeric_limits<double>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Above every step by far (the highest is below 2^135 for a binary32 zmax),
// and far enough below the binary64 limit that a finite approximation this
// small proves that the prescribed distance is finite too.
constexpr double kExactFrom = 0x1p1000;
// Relative half-width of the first bracket tried around the estimated step.
constexpr long double kBracket = 0x1p-30L;
// Pairs per run of the first and second pass: 8 KiB of s'.
constexpr std::int32_t kRun = kRunLength;
// Widest flag window tried, in y's fraction bits: 2^-7 of an octave.
constexpr std::uint64_t kWidestWindow = std::uint64_t{1} << 45;

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
std::uint64_t to_bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

// The value of r at which level k begins: level 75 + m takes m <= r, level
// 75 - m takes r > -m - 1.
long double step_position(std::int32_t k) {
  return static_cast<long double>(k > kMiddleLevel ? k - kMiddleLevel
                                                   : k - kMiddleLevel - 1);
}

// The least dist >= 0 of level >= k, by bisection on the bit pattern between
// lo (level < k) and hi (level >= k). An estimate from the inverse of the
// level function narrows the bracket first; it is checked, never trusted.
double find_threshold(std::int32_t k, std::uint64_t lo, std::uint64_t hi,
                      long double log_zmax, double bin_width) {
  const auto level_at = [&](std::uint64_t bits) {
    return exact_level(from_bits(bits), log_zmax, bin_width);
  };
  const long double s =
      expl(log_zmax +
           (step_position(k) + 0.5L) * static_cast<long double>(bin_width));
  const long double estimate = s - kDistanceEpsilon;
  if (estimate > 0.0L && estimate < static_cast<long double>(kLargestFinite)) {
    const std::uint64_t below =
        to_bits(static_cast<double>(estimate * (1.0L - kBracket)));
    const std::uint64_t above =
        to_bits(static_cast<double>(estimate * (1.0L + kBracket)));
    if (below > lo && below < hi && level_at(below) < k) lo = below;
    if (above > lo && above < hi && level_at(above) >= k) hi = above;
  }
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (level_at(mid) >= k) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return from_bits(hi);
}

// Adds n to a binary32 count exactly as n increments of 1.0 would.
void add_count(float& count, std::int64_t n) {
  constexpr float kExactLimit = 16777216.0f;  // 2^24
  while (n > 0) {
    if (count == std::trunc(count) && std::fabs(count) <= kExactLimit &&
        static_cast<double>(count) + static_cast<double>(n) <= kExactLimit) {
      count = static_cast<float>(static_cast<double>(count) +
                                 static_cast<double>(n));
      return;
    }
    const auto next =
        static_cast<float>(static_cast<long double>(count) + 1.0L);
    if (next == count) return;
    count = next;
    --n;
  }
}

}  // namespace

LevelSteps find_level_steps(long double log_zmax, double bin_width,
                            double guard_band) {
  LevelSteps steps;
  steps.base_level = exact_level(0.0, log_zmax, bin_width);
  if (steps.base_level > 1) {
    // The pair at distance 0 is at s = eps; a step just below eps would put
    // the smallest distances within its band.
    const double probe = -static_cast<double>(
        static_cast<long double>(guard_band) * kDistanceEpsilon);
    steps.base_step_near_zero =
        exact_level(probe, log_zmax, bin_width) < steps.base_level;
  }
  const std::int32_t top_level =
      exact_level(kLargestFinite, log_zmax, bin_width);
  std::uint64_t lo = 0;
  for (std::int32_t k = steps.base_level + 1; k <= top_level; ++k) {
    const double threshold =
        find_threshold(k, lo, to_bits(kLargestFinite), log_zmax, bin_width);
    steps.threshold[static_cast<std::size_t>(steps.count++)] = threshold;
    lo = to_bits(threshold) - 1;
  }
  return steps;
}

bool build_level_table(const LevelSteps& steps, double guard_band,
                       LevelTable& table) {
  // Upper ends of the bands in s, ascending.
  std::int32_t bands = 0;
  std::int32_t lowest_level = steps.base_level;
  const long double widen = 1.0L + static_cast<long double>(guard_band);
  const auto add_band = [&](long double s) {
    double hi = static_cast<double>(s * widen);
    if (guard_band > 0.0) hi = std::nextafter(hi, kInfinity);
    table.band_hi[static_cast<std::size_t>(bands++)] = hi;
  };
  if (steps.base_step_near_zero) {
    add_band(kDistanceEpsilon);
    --lowest_level;
  }
  for (std::int32_t n = 0; n < steps.count; ++n) {
    add_band(
        static_cast<long double>(steps.threshold[static_cast<std::size_t>(n)]) +
        kDistanceEpsilon);
  }
  table.bands = bands;
  for (std::int32_t n = 0; n < bands; ++n) {
    table.band_level[static_cast<std::size_t>(n)] = lowest_level + n;
    if (n > 0 && !(table.band_hi[static_cast<std::size_t>(n - 1)] <
                   table.band_hi[static_cast<std::size_t>(n)])) {
      return false;
    }
  }

  // The band below hi is [hi / f, hi): s' is in it when s' < hi <= s' * f.
  double factor = static_cast<double>(widen / (2.0L - widen));
  if (guard_band > 0.0) factor = std::nextafter(factor, kInfinity);
  table.band_factor = factor;
  table.exact_from = kExactFrom;
  // A little below the lower end of band n, for placing it in buckets.
  const auto band_lo = [&](std::int32_t n) {
    return table.band_hi[static_cast<std::size_t>(n)] / factor *
           (1.0 - 0x1p-50);
  };
  const auto key_start = [](std::uint64_t key) {
    return from_bits(key << LevelTable::kKeyShift);
  };

  const auto eps = static_cast<double>(kDistanceEpsilon);
  table.base_key = bucket_key(bands == 0 ? eps : std::fmax(band_lo(0), eps));
  const std::uint64_t top_key =
      bands == 0
          ? table.base_key
          : bucket_key(table.band_hi[static_cast<std::size_t>(bands - 1)]) + 1;
  if (top_key - table.base_key + 1 > LevelTable::kMaxBuckets) return false;
  table.buckets = static_cast<std::int32_t>(top_key - table.base_key + 1);
  table.floor = key_start(table.base_key);
  table.ceiling = key_start(top_key);
  // Only a zmax far beyond the binary32 range puts steps up there.
  if (!(table.ceiling < kExactFrom)) return false;

  // Bands ascend, so one pass over the buckets places them all.
  std::int32_t passed = 0;  // bands wholly below the current bucket
  for (std::int32_t b = 0; b < table.buckets; ++b) {
    const std::uint64_t key = table.base_key + static_cast<std::uint64_t>(b);
    const double start = key_start(key);
    const double end = b + 1 == table.buckets ? kInfinity : key_start(key + 1);
    while (passed < bands &&
           table.band_hi[static_cast<std::size_t>(passed)] <= start) {
      ++passed;
    }
    auto code = static_cast<std::uint8_t>(lowest_level + passed - 1);
    if (passed < bands && band_lo(passed) < end) {
      if (passed + 1 < bands && band_lo(passed + 1) < end) {
        return false;  // two bands in one bucket
      }
      code = static_cast<std::uint8_t>(LevelTable::kBandCode + passed);
    }
    table.code[static_cast<std::size_t>(b)] = code;
  }
  return true;
}

bool build_exponent_bins(const LevelTable& table, ExponentBins& bins) {
  if (table.bands == 0) return false;
  const auto band_hi = [&](std::int32_t n) {
    return table.band_hi[static_cast<std::size_t>(n)];
  };
  // The same lower end as the table's: at or below every s' in band n.
  const auto band_lo = [&](std::int32_t n) {
    return std::fmax(band_hi(n) / table.band_factor * (1.0 - 0x1p-50),
                     table.floor);
  };
  const auto y_bits = [](double s) {
    return std::bit_cast<std::uint64_t>(exponent_bin_y(s));
  };
  constexpr std::uint64_t kOctave = std::uint64_t{1} << 52;
  if (!(exponent_bin_y(table.floor) >= 0x1p-1000 &&
        exponent_bin_y(table.ceiling) <= 0x1p1000)) {
    return false;
  }

  // Windows centred on the first band's upper end; the narrowest power of
  // two that holds both ends of every band.
  const std::uint64_t centre = y_bits(band_hi(0)) & (kOctave - 1);
  std::uint64_t widest = 0;
  for (std::int32_t n = 0; n < table.bands; ++n) {
    for (const double end : {band_lo(n), std::nextafter(band_hi(n), 0.0)}) {
      const std::uint64_t off = (y_bits(end) - centre) & (kOctave - 1);
      widest = std::max(widest, std::min(off + 1, kOctave - off));
    }
  }
  bins.half_window = std::bit_ceil(widest);
  if (bins.half_window > kWidestWindow) return false;
  bins.bias = bins.half_window - centre;
  const auto word = [&](double s) {
    return exponent_bin_word(exponent_bin_y(s), bins);
  };
  // Each band lies in one window: both ends flagged, in the same window.
  // y grows with s, so every s' of the band is flagged, and no unflagged
  // s' lies in any band.
  for (std::int32_t n = 0; n < table.bands; ++n) {
    const std::uint64_t lo = word(band_lo(n));
    const std::uint64_t hi = word(std::nextafter(band_hi(n), 0.0));
    if (!in_flag_window(lo, bins) || !in_flag_window(hi, bins) ||
        lo >> 52 != hi >> 52) {
      return false;
    }
  }

  // s' is at least eps, and y of 2^1000 is infinite: every word lies in
  // 1..kBins - 1 unless flagged.
  if (!(exponent_bin_y(static_cast<double>(kDistanceEpsilon)) >= 0x1p-1000) ||
      word(kInfinity) >> 52 >= ExponentBins::kBins) {
    return false;
  }
  bins.first = word(table.floor) >> 52;
  bins.last = word(table.ceiling) >> 52;
  const auto lowest = static_cast<std::uint8_t>(table.band_level[0] - 1);
  const auto highest = static_cast<std::uint8_t>(lowest + table.bands);
  // The level of a bin is that of its least unflagged s' in the table, or
  // the lowest or highest level at the ends: between two bands every s'
  // has the same level.
  for (std::uint64_t b = 1; b < ExponentBins::kBins; ++b) {
    std::uint8_t level = b <= bins.first ? lowest : highest;
    const std::uint64_t start = (b << 52) + 2 * bins.half_window;
    std::uint64_t lo = to_bits(table.floor);
    std::uint64_t hi = to_bits(table.ceiling);
    if (b >= bins.first && b <= bins.last && word(table.ceiling) >= start) {
      if (word(table.floor) < start) {
        while (hi - lo > 1) {
          const std::uint64_t mid = lo + (hi - lo) / 2;
          (word(from_bits(mid)) >= start ? hi : lo) = mid;
        }
      } else {
        hi = lo;
      }
      const double s = from_bits(hi);
      if (!in_flag_window(word(s), bins) && word(s) >> 52 == b) {
        std::int32_t passed = 0;
        for (std::int32_t n = 0; n < table.bands; ++n) {
          if (s < band_hi(n) && s >= band_lo(n)) return false;
          passed += band_hi(n) <= s;
        }
        level = static_cast<std::uint8_t>(lowest + passed);
      }
    }
    bins.level[b] = level;
  }
  return true;
}

namespace {

// Pair counts by level index, one table per lane of four neighbouring pairs
// so that they do not wait on each other's increments.
struct LevelCounts {
  static constexpr std::int32_t kLanes = 4;
  std::array<std::array<std::uint32_t, kLevelCount>, kLanes> lanes{};
  std::int64_t exact_pairs = 0;
  std::int64_t flagged_pairs = 0;
};

constexpr std::int32_t kBinLanes = 4;
using BinCounts =
    std::array<std::array<std::uint32_t, ExponentBins::kBins>, kBinLanes>;

// The second pass over a run, and the exact fallback.
class RunCounter {
 public:
  RunCounter(const PairInput& input, long double log_zmax,
             std::int32_t base_level, const LevelTable& table, bool diagonal,
             const double* s, LevelCounts& counts)
      : input_(input),
        log_zmax_(log_zmax),
        base_level_(base_level),
        table_(table),
        diagonal_(diagonal),
        s_(s),
        counts_(counts) {}

  // Counts the pairs of a run whose bins the first pass has just stored:
  // each bin once per dimension, the flagged pairs (bin 0) through the
  // table.
  void count_binned(const PairRun& run, bool large, const std::uint64_t* bin,
                    BinCounts& bin_counts) {
    if (large) {
      count_run(run, true);
      return;
    }
    // Neighbouring pairs often share a bin: four tables keep their
    // increments from waiting on each other.
    std::int32_t i = 0;
    for (; i + kBinLanes <= run.count; i += kBinLanes) {
      for (std::size_t l = 0; l < kBinLanes; ++l) {
        ++bin_counts[l][bin[static_cast<std::size_t>(i) + l] >> 52];
      }
    }
    for (; i < run.count; ++i) ++bin_counts[0][bin[i] >> 52];
    std::uint32_t flagged = 0;
    for (auto& lane : bin_counts) {
      flagged += lane[ExponentBins::kFlaggedBin];
      lane[ExponentBins::kFlaggedBin] = 0;
    }
    if (flagged == 0) return;
    const std::int32_t dp = diagonal_ ? 1 : 0;
    for (i = 0; i < run.count; ++i) {
      if (bin[i] >> 52 != ExponentBins::kFlaggedBin) continue;
      const std::int32_t p = run.p + dp * i;
      const std::int32_t q = run.q + i;
      const double s =
          approximate_s(input_.x.data(), input_.lag, input_.dim, p, q);
      if (!(s < table_.exact_from)) {
        count_exactly(p, q);
      } else {
        count_one(p, q, clamp_to_table(s, table_), counts_.lanes[0]);
      }
    }
    counts_.flagged_pairs += flagged;
  }

  // Counts the pairs of a run whose s' the first pass has just stored.
  void count_run(const PairRun& run, bool large) {
    const std::int32_t dp = diagonal_ ? 1 : 0;
    std::int32_t i = 0;
    if (large) {
      // Rare: recompute each s' to find the ones that need the exact path.
      for (; i < run.count; ++i) {
        const std::int32_t p = run.p + dp * i;
        const std::int32_t q = run.q + i;
        const double s =
            approximate_s(input_.x.data(), input_.lag, input_.dim, p, q);
        if (!(s < table_.exact_from)) {
          count_exactly(p, q);
        } else {
          count_one(p, q, clamp_to_table(s, table_), counts_.lanes[0]);
        }
      }
      return;
    }
    const std::uint8_t* code = table_.code.data();
    constexpr std::int32_t kGroup = LevelCounts::kLanes;
    for (; i + kGroup <= run.count; i += kGroup) {
      unsigned c[kGroup];
      unsigned any_band = 0;
      for (std::int32_t l = 0; l < kGroup; ++l) {
        c[l] = code[bucket_of(s_[i + l])];
        any_band |= c[l];
      }
      if ((any_band & LevelTable::kBandCode) != 0) {
        for (std::int32_t l = 0; l < kGroup; ++l) {
          count_one(run.p + dp * (i + l), run.q + i + l, s_[i + l],
                    counts_.lanes[static_cast<std::size_t>(l)]);
        }
        continue;
      }
      for (std::size_t l = 0; l < kGroup; ++l) ++counts_.lanes[l][c[l]];
    }
    for (; i < run.count; ++i) {
      count_one(run.p + dp * i, run.q + i, s_[i], counts_.lanes[0]);
    }
  }

 private:
  std::size_t bucket_of(double clamped) const {
    return static_cast<std::size_t>(bucket_key(clamped) - table_.base_key);
  }

  // Counts a pair from its clamped s'.
  void count_one(std::int32_t p, std::int32_t q, double s,
                 std::array<std::uint32_t, kLevelCount>& lane) {
    const std::uint8_t code = table_.code[bucket_of(s)];
    if (code < LevelTable::kBandCode) {
      ++lane[code];
      return;
    }
    const std::size_t band = code - LevelTable::kBandCode;
    const double hi = table_.band_hi[band];
    const auto below = static_cast<std::size_t>(table_.band_level[band] - 1);
    if (s >= hi) {
      ++lane[below + 1];
    } else if (s * table_.band_factor >= hi) {
      count_exactly(p, q);
    } else {
      ++lane[below];
    }
  }

  // Counts the pair from its prescribed distance; throws MathError(overflow)
  // as the exact computation does.
  void count_exactly(std::int32_t p, std::int32_t q) {
    const double dist =
        exact_squared_distance(input_.x, input_.lag, input_.dim, p + 1, q + 1);
    // Coincident vectors are common in integer-valued series.
    const std::int32_t level =
        dist == 0.0 ? base_level_
                    : exact_level(dist, log_zmax_, input_.bin_width);
    ++counts_.lanes[0][static_cast<std::size_t>(level - 1)];
    ++counts_.exact_pairs;
  }

  const PairInput& input_;
  long double log_zmax_;
  std::int32_t base_level_;
  const LevelTable& table_;
  bool diagonal_;
  const double* s_;
  LevelCounts& counts_;
};

// Runs are cut to kRun pairs, so that their keys and the values they read
// stay in the first-level cache.
template <class Count>
void for_each_run(std::int32_t nj, bool diagonal, const Count& count) {
  if (diagonal) {
    for (std::int32_t offset = 1; offset < nj; ++offset) {
      for (std::int32_t p = 0; p + offset < nj; p += kRun) {
        count(PairRun{p, p + offset, std::min(kRun, nj - offset - p)});
      }
    }
  } else {
    // Partners in tiles, each tile paired with every earlier vector.
    for (std::int32_t q_begin = 1; q_begin < nj; q_begin += kRun) {
      const std::int32_t q_end = std::min(q_begin + kRun, nj);
      for (std::int32_t p = 0; p + 1 < q_end; ++p) {
        const std::int32_t first = std::max(q_begin, p + 1);
        count(PairRun{p, first, q_end - first});
      }
    }
  }
}

template <int kDim>
bool fill_scalar(const RowInput& input, const PairRun& run, double* s) {
  const LevelTable& table = *input.table;
  bool large = false;
  for (std::int32_t i = 0; i < run.count; ++i) {
    const double value =
        approximate_s<kDim>(input.x, input.lag, run.p, run.q + i);
    large |= !(value < table.exact_from);
    s[i] = clamp_to_table(value, table);
  }
  return large;
}

}  // namespace

double approximate_s(const double* x, std::int32_t lag, std::int32_t dim,
                     std::int32_t p, std::int32_t q) {
  switch (dim) {
    case 1:
      return approximate_s<1>(x, lag, p, q);
    case 2:
      return approximate_s<2>(x, lag, p, q);
    case 3:
      return approximate_s<3>(x, lag, p, q);
    case 4:
      return approximate_s<4>(x, lag, p, q);
    case 5:
      return approximate_s<5>(x, lag, p, q);
    case 6:
      return approximate_s<6>(x, lag, p, q);
    case 7:
      return approximate_s<7>(x, lag, p, q);
    case 8:
      return approximate_s<8>(x, lag, p, q);
    case 9:
      return approximate_s<9>(x, lag, p, q);
    case 10:
      return approximate_s<10>(x, lag, p, q);
    default:
      assert(false);
      return 0.0;
  }
}

PairKernel pair_kernel_portable(std::int32_t dim) {
  static constexpr PairKernel kByDim[kMaxDim] = {
      {false, fill_scalar<1>, nullptr}, {false, fill_scalar<2>, nullptr},
      {false, fill_scalar<3>, nullptr}, {false, fill_scalar<4>, nullptr},
      {false, fill_scalar<5>, nullptr}, {false, fill_scalar<6>, nullptr},
      {false, fill_scalar<7>, nullptr}, {false, fill_scalar<8>, nullptr},
      {false, fill_scalar<9>, nullptr}, {false, fill_scalar<10>, nullptr}};
  assert(dim >= 1 && dim <= kMaxDim);
  return kByDim[dim - 1];
}

bool bounded_series(const double* x, std::size_t count) {
  // |x_q - x_p| <= 2^491, its square <= 2^982, and ten of them with eps,
  // each operation rounded monotonically, stay below 2^987.
  bool bounded = true;
  for (std::size_t i = 0; i < count; ++i) {
    bounded &= std::fabs(x[i]) <= 0x1p490;
  }
  return bounded;
}

bool avx2_available() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

KernelStats count_pairs_fast(const PairInput& input,
                             std::span<double, kMaxValues> dist,
                             std::span<float, kLevelCount> ceps_row,
                             const KernelOptions& options) {
  assert(input.lag >= 0 && input.dim >= 1 && input.dim <= kMaxDim);
  KernelStats stats;
  // The exact counter handles what the fast one does not need to be fast
  // for: steps other than 1, no pairs, and zmax = 0, where the run ends at
  // the first reference vector (with its overflow, or the logarithm's).
  if (options.path == KernelPath::reference || input.istp != 1 ||
      input.nj < 2 || input.zmax == 0.0) {
    count_pairs_reference(input, dist, ceps_row);
    return stats;
  }
  assert(input.zmax > 0.0);
  const long double log_zmax = logl(static_cast<long double>(input.zmax));
  const LevelSteps steps =
      find_level_steps(log_zmax, input.bin_width, options.guard_band);
  LevelTable table;
  if (!build_level_table(steps, options.guard_band, table)) {
    count_pairs_reference(input, dist, ceps_row);
    return stats;
  }

  stats.path =
      options.path == KernelPath::best
          ? (avx2_available() ? KernelPath::avx2 : KernelPath::portable)
          : options.path;
  const PairKernel kernel = stats.path == KernelPath::avx2
                                ? pair_kernel_avx2(input.dim, input.lag)
                                : pair_kernel_portable(input.dim);
  ExponentBins bins;
  stats.exponent_bins = options.exponent_bins && kernel.fill_bins != nullptr &&
                        build_exponent_bins(table, bins);
  const RowInput row{input.x.data(), input.lag, &table, &bins,
                     bounded_series(input.x.data(), input.x.size())};
  // s' of the current run lives in the caller's dist.
  double* s = dist.data();
  LevelCounts counts;
  RunCounter counter(input, log_zmax, steps.base_level, table, kernel.diagonal,
                     s, counts);
  std::array<std::uint64_t, kRun> bin{};
  BinCounts bin_counts{};
  if (stats.exponent_bins) {
    for_each_run(input.nj, kernel.diagonal, [&](const PairRun& run) {
      counter.count_binned(run, kernel.fill_bins(row, run, bin.data()),
                           bin.data(), bin_counts);
    });
  } else {
    for_each_run(input.nj, kernel.diagonal, [&](const PairRun& run) {
      counter.count_run(run, kernel.fill(row, run, s));
    });
  }

  for (std::uint64_t b = 1; stats.exponent_bins && b < ExponentBins::kBins;
       ++b) {
    for (const auto& lane : bin_counts) {
      counts.lanes[0][bins.level[b]] += lane[b];
    }
  }
  for (std::size_t l = 0; l < kLevelCount; ++l) {
    std::int64_t n = 0;
    for (const auto& lane : counts.lanes) n += lane[l];
    add_count(ceps_row[l], n);
    stats.pairs += n;
  }
  stats.exact_pairs = counts.exact_pairs;
  stats.flagged_pairs = counts.flagged_pairs;
  return stats;
}

}  // namespace analysis::detail
