#include "engine/detail/kernel.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "engine/detail/exact.h"

namespace engine::detail {

namespace {

constexpr double kLargestFinite = std::numeric_limits<double>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Above every step by far (the highest is below 2^135 for a binary32 zmax),
// and far enough below the binary64 limit that a finite approximation this
// small proves that the prescribed distance is finite too.
constexpr double kExactFrom = 0x1p1000;
// Relative half-widths of the brackets tried around the estimated step: the
// estimate is good to about 2^-58 unless eps cancels most of it.
constexpr double kNarrowBracket = 0x1p-50;
constexpr double kBracket = 0x1p-44;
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
std::int32_t step_position(std::int32_t k) {
  return k > kMiddleLevel ? k - kMiddleLevel : k - kMiddleLevel - 1;
}

// A bracket [below, above] around the distance at which level k begins,
// from the inverse of the level function; false when it is out of range.
#if !CORRSUM_SOFT_EXTENDED
bool estimate_step(std::int32_t k, Extended log_zmax, double bracket,
                   double& below, double& above) {
  const long double wide = bracket;
  const long double s =
      expl(log_zmax.hardware() +
           (static_cast<long double>(step_position(k)) + 0.5L) *
               static_cast<long double>(kBinWidth));
  const long double estimate = s - static_cast<long double>(kDistanceEpsilon);
  if (!(estimate > 0.0L &&
        estimate < static_cast<long double>(kLargestFinite))) {
    return false;
  }
  below = static_cast<double>(estimate * (1.0L - wide));
  above = static_cast<double>(estimate * (1.0L + wide));
  return true;
}
#else
// The same in binary64: the bracket is checked with the exact level
// function before it is used, so its last bits do not matter.
bool estimate_step(std::int32_t k, Extended log_zmax, double bracket,
                   double& below, double& above) {
  const double estimate =
      std::exp(log_zmax.to_double() + (step_position(k) + 0.5) * kBinWidth) -
      kDistanceEpsilon;
  if (!(estimate > 0.0 && estimate < kLargestFinite)) return false;
  below = estimate * (1.0 - bracket);
  above = estimate * (1.0 + bracket);
  return true;
}
#endif

// The least dist >= 0 of level >= k, by bisection on the bit pattern between
// lo (level < k) and hi (level >= k). An estimate from the inverse of the
// level function narrows the bracket first; it is checked, never trusted.
double find_threshold(std::int32_t k, std::uint64_t lo, std::uint64_t hi,
                      Extended log_zmax) {
  const auto level_at = [&](std::uint64_t bits) {
    return exact_level(from_bits(bits), log_zmax);
  };
  double below_estimate = 0.0;
  double above_estimate = 0.0;
  for (const double bracket : {kNarrowBracket, kBracket}) {
    if (!estimate_step(k, log_zmax, bracket, below_estimate, above_estimate)) {
      break;
    }
    const std::uint64_t below = to_bits(below_estimate);
    const std::uint64_t above = to_bits(above_estimate);
    const bool raised = below > lo && below < hi && level_at(below) < k;
    if (raised) lo = below;
    const bool lowered = above > lo && above < hi && level_at(above) >= k;
    if (lowered) hi = above;
    if (raised && lowered) break;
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

}  // namespace

LevelSteps find_level_steps(Extended log_zmax, double guard_band) {
  LevelSteps steps;
  steps.base_level = exact_level(0.0, log_zmax);
  if (steps.base_level > 1) {
    // The pair at distance 0 is at s = eps; a step just below eps would put
    // the smallest distances within its band.
    const double probe =
        -(Extended(guard_band) * Extended(kDistanceEpsilon)).to_double();
    steps.base_step_near_zero = exact_level(probe, log_zmax) < steps.base_level;
  }
  const std::int32_t top_level = exact_level(kLargestFinite, log_zmax);
  std::uint64_t lo = 0;
  for (std::int32_t k = steps.base_level + 1; k <= top_level; ++k) {
    const double threshold =
        find_threshold(k, lo, to_bits(kLargestFinite), log_zmax);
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
  const Extended widen = Extended(1.0) + Extended(guard_band);
  const auto add_band = [&](Extended s) {
    double hi = (s * widen).to_double();
    if (guard_band > 0.0) hi = std::nextafter(hi, kInfinity);
    table.band_hi[static_cast<std::size_t>(bands++)] = hi;
  };
  if (steps.base_step_near_zero) {
    add_band(Extended(kDistanceEpsilon));
    --lowest_level;
  }
  for (std::int32_t n = 0; n < steps.count; ++n) {
    add_band(Extended(steps.threshold[static_cast<std::size_t>(n)]) +
             Extended(kDistanceEpsilon));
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
  double factor = (widen / (Extended(2.0) - widen)).to_double();
  if (guard_band > 0.0) factor = std::nextafter(factor, kInfinity);
  table.band_factor = factor;
  table.exact_from = kExactFrom;
  // A little below the lower end of band n, for placing it in buckets;
  // one division per band, not per bucket.
  std::array<double, kLevelCount + 1> lower_ends{};
  for (std::int32_t n = 0; n < bands; ++n) {
    lower_ends[static_cast<std::size_t>(n)] =
        table.band_hi[static_cast<std::size_t>(n)] / factor * (1.0 - 0x1p-50);
  }
  const auto band_lo = [&](std::int32_t n) {
    return lower_ends[static_cast<std::size_t>(n)];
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
  for (std::int32_t b = 0; b < table.buckets;) {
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
      table.code[static_cast<std::size_t>(b++)] = code;
      continue;
    }
    // No band meets this bucket, nor any later one before the bucket that
    // holds the next band's lower end: each of them ends at or below it,
    // below that band's upper end, so they share this bucket's level.
    std::int32_t next = table.buckets;
    if (passed < bands && bucket_key(band_lo(passed)) > key) {
      next = static_cast<std::int32_t>(
          std::min<std::uint64_t>(bucket_key(band_lo(passed)) - table.base_key,
                                  static_cast<std::uint64_t>(table.buckets)));
    }
    next = std::max(next, b + 1);
    std::fill(table.code.begin() + b, table.code.begin() + next, code);
    b = next;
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
        // The least s' whose word is start lies within a few units of the
        // fourth root of its y: a bracket around that, checked, narrows the
        // search (which ends on the same s' from any bracket that holds
        // it) from 64 steps to 7.
        constexpr std::uint64_t kUnits = 64;
        const std::uint64_t guess =
            to_bits(std::sqrt(std::sqrt(from_bits(start - bins.bias))));
        if (guess > lo + kUnits && guess < hi - kUnits &&
            word(from_bits(guess - kUnits)) < start &&
            word(from_bits(guess + kUnits)) >= start) {
          lo = guess - kUnits;
          hi = guess + kUnits;
        }
        while (hi - lo > 1) {
          const std::uint64_t mid = lo + (hi - lo) / 2;
          (word(from_bits(mid)) >= start ? hi : lo) = mid;
        }
      } else {
        hi = lo;
      }
      const double s = from_bits(hi);
      if (!in_flag_window(word(s), bins) && word(s) >> 52 == b) {
        // Both ends of the bands ascend: only the first band above s' can
        // hold it.
        std::int32_t passed = 0;
        while (passed < table.bands && band_hi(passed) <= s) ++passed;
        if (passed < table.bands && s >= band_lo(passed)) return false;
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
};

constexpr std::int32_t kBinLanes = 4;
using BinCounts =
    std::array<std::array<std::uint32_t, ExponentBins::kBins>, kBinLanes>;

// The 32-bit lanes take at most this many pairs between two flushes.
constexpr std::int64_t kFlushLimit = std::int64_t{1} << 32;
// Tiles are counted in blocks of at most this many vectors a side, so that
// a diagonal's values stay in the second-level cache and a block's pairs in
// the 32-bit lanes.
constexpr std::int64_t kBlockSide = 8192;

// Hands each block of a clipped tile to `count_block`, in order: at most
// kBlockSide vectors a side, partners only beyond the window.
template <typename CountBlock>
void for_each_block(const ClippedTile& c, CountBlock&& count_block) {
  for (std::int64_t r = c.ref_begin; r < c.ref_end; r += kBlockSide) {
    for (std::int64_t q = std::max(c.partner_begin, r + c.theiler + 1);
         q < c.partner_end; q += kBlockSide) {
      ClippedTile block = c;
      block.ref_begin = r;
      block.ref_end = std::min(r + kBlockSide, c.ref_end);
      block.partner_begin = q;
      block.partner_end = std::min(q + kBlockSide, c.partner_end);
      count_block(block);
    }
  }
}

// The second pass over a run, and the exact fallback.
class RunCounter {
 public:
  // Runs along diagonals where the plan's kernel takes them, unless `rows`.
  RunCounter(const DimensionPlan& plan, const double* s, LevelCounts& counts,
             bool rows = false)
      : set_(plan.set),
        log_zmax_(plan.log_zmax),
        base_level_(plan.steps.base_level),
        table_(plan.table),
        diagonal_(plan.kernel.diagonal && !rows),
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
    const std::int64_t dp = diagonal_ ? 1 : 0;
    for (i = 0; i < run.count; ++i) {
      if (bin[i] >> 52 != ExponentBins::kFlaggedBin) continue;
      count_recomputed(run.p + dp * i, run.q + i);
    }
  }

  // The same with lanes of its own (the group's, spaced so that the lanes
  // of many dimensions do not meet in the same cache sets); no pair large.
  void count_binned(const PairRun& run, const std::uint64_t* bin,
                    const std::array<std::uint32_t*, kBinLanes>& lanes) {
    std::int32_t i = 0;
    for (; i + kBinLanes <= run.count; i += kBinLanes) {
      for (std::size_t l = 0; l < kBinLanes; ++l) {
        ++lanes[l][bin[static_cast<std::size_t>(i) + l] >> 52];
      }
    }
    for (; i < run.count; ++i) ++lanes[0][bin[i] >> 52];
    std::uint32_t flagged = 0;
    for (std::uint32_t* lane : lanes) {
      flagged += lane[ExponentBins::kFlaggedBin];
      lane[ExponentBins::kFlaggedBin] = 0;
    }
    if (flagged == 0) return;
    const std::int64_t dp = diagonal_ ? 1 : 0;
    for (i = 0; i < run.count; ++i) {
      if (bin[i] >> 52 != ExponentBins::kFlaggedBin) continue;
      count_recomputed(run.p + dp * i, run.q + i);
    }
  }

  // Counts the pairs of a run whose s' the first pass has just stored.
  void count_run(const PairRun& run, bool large) {
    const std::int64_t dp = diagonal_ ? 1 : 0;
    std::int32_t i = 0;
    if (large) {
      // Rare: recompute each s' to find the ones that need the exact path.
      for (; i < run.count; ++i) count_recomputed(run.p + dp * i, run.q + i);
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

  // Counts a pair from s' recomputed in component order.
  void count_recomputed(std::int64_t p, std::int64_t q) {
    const double s =
        approximate_s(set_.x.data(), set_.lag, set_.norm, set_.dim, p, q);
    if (!(s < table_.exact_from)) {
      count_exactly(p, q);
    } else {
      count_one(p, q, clamp_to_table(s, table_), counts_.lanes[0]);
    }
  }

  // Counts a pair from its clamped s'.
  void count_one(std::int64_t p, std::int64_t q, double s,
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
  void count_exactly(std::int64_t p, std::int64_t q) {
    const double dist = exact_squared_distance(set_, p, q);
    // Coincident vectors are common in integer-valued series.
    const std::int32_t level =
        dist == 0.0 ? base_level_ : exact_level(dist, log_zmax_);
    ++counts_.lanes[0][static_cast<std::size_t>(level - 1)];
    ++counts_.exact_pairs;
  }

  const PairSet& set_;
  Extended log_zmax_;
  std::int32_t base_level_;
  const LevelTable& table_;
  bool diagonal_;
  const double* s_;
  LevelCounts& counts_;
};

// The runs of a block, cut to kRun pairs so that their keys and the values
// they read stay in the first-level cache. Every pair of the block is in
// exactly one run.
template <class Count>
void for_each_run(const ClippedTile& b, bool diagonal, const Count& count) {
  if (b.ref_begin >= b.ref_end) return;
  if (diagonal) {
    const std::int64_t lowest =
        std::max(b.theiler + 1, b.partner_begin - (b.ref_end - 1));
    const std::int64_t highest = b.partner_end - 1 - b.ref_begin;
    for (std::int64_t offset = lowest; offset <= highest; ++offset) {
      const std::int64_t first =
          std::max(b.ref_begin, b.partner_begin - offset);
      const std::int64_t end = std::min(b.ref_end, b.partner_end - offset);
      for (std::int64_t p = first; p < end; p += kRun) {
        count(PairRun{
            p, p + offset,
            static_cast<std::int32_t>(std::min<std::int64_t>(kRun, end - p))});
      }
    }
  } else {
    // Partners in slices, each slice paired with every reference vector.
    for (std::int64_t q_begin = b.partner_begin; q_begin < b.partner_end;
         q_begin += kRun) {
      const std::int64_t q_end = std::min(q_begin + kRun, b.partner_end);
      for (std::int64_t p = b.ref_begin; p < b.ref_end; ++p) {
        const std::int64_t first = std::max(q_begin, p + b.theiler + 1);
        if (first >= q_end) break;  // and for every later p
        count(PairRun{p, first, static_cast<std::int32_t>(q_end - first)});
      }
    }
  }
}

template <Norm kNorm, int kDim>
bool fill_scalar(const RowInput& input, const PairRun& run, double* s) {
  const LevelTable& table = *input.table;
  bool large = false;
  for (std::int32_t i = 0; i < run.count; ++i) {
    const double value =
        approximate_s<kNorm, kDim>(input.x, input.lag, run.p, run.q + i);
    large |= !(value < table.exact_from);
    s[i] = clamp_to_table(value, table);
  }
  return large;
}

template <Norm kNorm>
bool fill_scalar_any_dim(const RowInput& input, const PairRun& run, double* s) {
  const LevelTable& table = *input.table;
  bool large = false;
  for (std::int32_t i = 0; i < run.count; ++i) {
    const double value =
        approximate_s(input.x, input.lag, kNorm, input.dim, run.p, run.q + i);
    large |= !(value < table.exact_from);
    s[i] = clamp_to_table(value, table);
  }
  return large;
}

// Dimensions with a kernel of their own; the others take the loop over a
// dimension known at run time.
constexpr std::int32_t kTemplatedDims = 10;

template <Norm kNorm, std::size_t... kDims>
constexpr std::array<PairKernel, kMaxDim> portable_kernels(
    std::index_sequence<kDims...>) {
  std::array<PairKernel, kMaxDim> kernels{};
  ((kernels[kDims] = PairKernel{false, fill_scalar<kNorm, kDims + 1>, nullptr}),
   ...);
  for (std::size_t d = kTemplatedDims; d < kMaxDim; ++d) {
    kernels[d] = PairKernel{false, fill_scalar_any_dim<kNorm>, nullptr};
  }
  return kernels;
}

}  // namespace

double approximate_s(const double* x, std::int64_t lag, Norm norm,
                     std::int32_t dim, std::int64_t p, std::int64_t q) {
  double sum = 0.0;
  for (std::int64_t k = 0; k < dim; ++k) {
    const double e = x[q + k * lag] - x[p + k * lag];
    if (norm == Norm::euclidean) {
      sum = k == 0 ? e * e : sum + e * e;
    } else {
      sum = k == 0 ? e * e : max_keeping_nan(sum, e * e);
    }
  }
  return sum + static_cast<double>(kDistanceEpsilon);
}

PairKernel pair_kernel_portable(Norm norm, std::int32_t dim) {
  static constexpr auto kEuclidean = portable_kernels<Norm::euclidean>(
      std::make_index_sequence<kTemplatedDims>());
  static constexpr auto kMax =
      portable_kernels<Norm::max>(std::make_index_sequence<kTemplatedDims>());
  assert(dim >= 1 && dim <= kMaxDim);
  return (norm == Norm::euclidean ? kEuclidean
                                  : kMax)[static_cast<std::size_t>(dim - 1)];
}

bool bounded_series(const double* x, std::size_t count) {
  // |x_q - x_p| <= 2^491, its square <= 2^982, and up to 32 of them with
  // eps, each operation rounded monotonically, stay at or below 2^987.
  bool bounded = true;
  for (std::size_t i = 0; i < count; ++i) {
    bounded &= std::fabs(x[i]) <= 0x1p490;
  }
  return bounded;
}

#if defined(__x86_64__)
bool avx2_available() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#else
// Elsewhere the portable kernel is the fast one; the AVX2 source is not
// built, and this stands in for it (never chosen: the precondition fails).
bool avx2_available() { return false; }
PairKernel pair_kernel_avx2(Norm norm, std::int32_t dim, std::int64_t) {
  return pair_kernel_portable(norm, dim);
}
void fill_group_bins_avx2(const GroupInput&, const PairRun&,
                          const std::int32_t*, std::uint64_t*) {}
#endif

std::unique_ptr<DimensionPlan> plan_dimension(const PairSet& set,
                                              const KernelOptions& options) {
  assert(set.dim >= 1 && set.dim <= kMaxDim && set.lag >= 0);
  // The exact counter handles what the fast one does not need to be fast
  // for: zmax = 0, where the count ends at the first reference vector (with
  // its overflow, or the logarithm's), and scales that are not numbers.
  if (options.path == KernelPath::reference || !(set.zmax > 0.0) ||
      !std::isfinite(set.zmax)) {
    return nullptr;
  }
  auto plan = std::make_unique<DimensionPlan>();
  plan->set = set;
  plan->log_zmax = log(Extended(set.zmax));
  plan->steps = find_level_steps(plan->log_zmax, options.guard_band);
  if (!build_level_table(plan->steps, options.guard_band, plan->table)) {
    return nullptr;
  }
  plan->path =
      options.path == KernelPath::best
          ? (avx2_available() ? KernelPath::avx2 : KernelPath::portable)
          : options.path;
  plan->kernel = plan->path == KernelPath::avx2
                     ? pair_kernel_avx2(set.norm, set.dim, set.lag)
                     : pair_kernel_portable(set.norm, set.dim);
  plan->exponent_bins = options.exponent_bins &&
                        plan->kernel.fill_bins != nullptr &&
                        build_exponent_bins(plan->table, plan->bins);
  return plan;
}

struct TileCounter::State {
  LevelCounts counts;
  BinCounts bin_counts{};
  std::array<double, kRun> s{};
  std::array<std::uint64_t, kRun> bin{};
  Counts totals{};
};

TileCounter::TileCounter(const DimensionPlan& plan)
    : plan_(plan), state_(std::make_unique<State>()) {
  stats_.path = plan.path;
  stats_.exponent_bins = plan.exponent_bins;
}

TileCounter::~TileCounter() = default;

void TileCounter::count(const Tile& tile) {
  for_each_block(clip(plan_.set, tile),
                 [this](const ClippedTile& block) { count_block(block); });
}

void TileCounter::count_block(const ClippedTile& block) {
  const PairSet& set = plan_.set;
  const Tile as_tile{block.ref_begin, block.ref_end, block.partner_begin,
                     block.partner_end};
  const std::int64_t pairs = pair_count(set, as_tile);
  count_runs(pairs, std::min(block.ref_begin, block.partner_begin),
             std::max(block.ref_end, block.partner_end),
             [&](bool diagonal, const auto& count) {
               for_each_run(block, diagonal, count);
             });
}

void TileCounter::count_band(std::int64_t first, std::int64_t last,
                             std::int64_t width) {
  const std::int64_t vectors = plan_.set.vectors;
  last = std::min(last, vectors - 1);
  if (width <= 0 || first >= last) return;
  // In pieces the 32-bit lanes hold between two flushes.
  const std::int64_t rows_per_piece =
      std::max<std::int64_t>(1, (kFlushLimit / 4) / width);
  if (last - first > rows_per_piece) {
    for (std::int64_t p = first; p < last; p += rows_per_piece) {
      count_band(p, std::min(last, p + rows_per_piece), width);
    }
    return;
  }
  // Pairs per row: min(width, vectors - 1 - p).
  std::int64_t pairs = 0;
  const std::int64_t full_end = std::clamp(vectors - 1 - width, first, last);
  pairs += (full_end - first) * width;
  const std::int64_t rows = last - full_end;  // rows vectors-1-p < width
  if (rows > 0) {
    const std::int64_t longest = vectors - 1 - full_end;
    pairs += rows * longest - rows * (rows - 1) / 2;
  }
  count_runs(pairs, first, last + width, [&](bool diagonal, const auto& count) {
    if (diagonal) {
      for (std::int64_t t = 1; t <= width; ++t) {
        const std::int64_t end = std::min(last, vectors - t);
        for (std::int64_t p = first; p < end; p += kRun) {
          count(PairRun{p, p + t,
                        static_cast<std::int32_t>(
                            std::min<std::int64_t>(kRun, end - p))});
        }
      }
    } else {
      for (std::int64_t p = first; p < last; ++p) {
        const std::int64_t end = std::min(p + width, vectors - 1);
        for (std::int64_t q = p + 1; q <= end; q += kRun) {
          count(PairRun{p, q,
                        static_cast<std::int32_t>(
                            std::min<std::int64_t>(kRun, end + 1 - q))});
        }
      }
    }
  });
}

// Counts `pairs` pairs, the runs that for_each(diagonal, count) hands to
// count, among the vectors lo .. hi - 1.
template <class ForEachRun>
void TileCounter::count_runs(std::int64_t pairs, std::int64_t lo,
                             std::int64_t hi, const ForEachRun& for_each) {
  const PairSet& set = plan_.set;
  if (pairs == 0) return;
  if (pending_ + pairs >= kFlushLimit) flush();
  pending_ += pairs;
  stats_.pairs += pairs;

  // The values these runs read: their vectors, and the diagonals' read-ahead.
  constexpr std::int64_t kReadAhead = 16;
  const std::int64_t size = std::ssize(set.x);
  const std::int64_t end =
      std::min(size, hi + (set.dim - 1) * set.lag + kReadAhead);
  State& state = *state_;
  const RowInput row{
      set.x.data(),
      size,
      set.lag,
      set.dim,
      &plan_.table,
      &plan_.bins,
      plan_.all_bounded || bounded_series(set.x.data() + lo,
                                          static_cast<std::size_t>(end - lo))};
  const PairKernel& kernel = plan_.kernel;
  RunCounter counter(plan_, state.s.data(), state.counts);
  if (plan_.exponent_bins) {
    for_each(kernel.diagonal, [&](const PairRun& run) {
      counter.count_binned(run, kernel.fill_bins(row, run, state.bin.data()),
                           state.bin.data(), state.bin_counts);
    });
  } else {
    for_each(kernel.diagonal, [&](const PairRun& run) {
      counter.count_run(run, kernel.fill(row, run, state.s.data()));
    });
  }
}

void TileCounter::flush() {
  State& state = *state_;
  if (plan_.exponent_bins) {
    for (std::size_t b = 1; b < ExponentBins::kBins; ++b) {
      for (auto& lane : state.bin_counts) {
        state.totals[plan_.bins.level[b]] += lane[b];
        lane[b] = 0;
      }
    }
  }
  for (auto& lane : state.counts.lanes) {
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      state.totals[l] += lane[l];
      lane[l] = 0;
    }
  }
  stats_.exact_pairs += state.counts.exact_pairs;
  state.counts.exact_pairs = 0;
  pending_ = 0;
}

void TileCounter::add_to(Counts& counts) {
  flush();
  for (std::size_t l = 0; l < kLevelCount; ++l) {
    counts[l] += state_->totals[l];
    state_->totals[l] = 0;
  }
}

bool can_count_as_group(std::span<const DimensionPlan* const> plans) {
  if (plans.empty()) return false;
  const PairSet& first = plans.front()->set;
  if (!bounded_series(first.x.data(), first.x.size())) return false;
  for (std::size_t j = 0; j < plans.size(); ++j) {
    const DimensionPlan& plan = *plans[j];
    const PairSet& set = plan.set;
    if (plan.path != KernelPath::avx2 || !plan.exponent_bins) return false;
    if (set.x.data() != first.x.data() || set.x.size() != first.x.size() ||
        set.lag != first.lag || set.theiler != first.theiler ||
        set.norm != first.norm ||
        set.dim != first.dim + static_cast<std::int32_t>(j)) {
      return false;
    }
    if (j > 0 && set.vectors > plans[j - 1]->set.vectors) return false;
  }
  return true;
}

GroupBins group_bins(std::span<const DimensionPlan* const> plans) {
  assert(can_count_as_group(plans));
  // Every component difference lies within the spread of the values,
  // |fl(a - b)| <= fl(top - bottom), and every later operation of the first
  // pass rounds monotonically: s' of m components is at most what the same
  // operations give on m differences of the spread, far below twice
  // m spread^2 + eps (rounding adds a relative 2^-47 at most). Bounded
  // values keep that finite.
  const std::span<const double> x = plans.front()->set.x;
  double bottom = kInfinity;
  double top = -kInfinity;
  for (const double v : x) {
    bottom = std::min(bottom, v);
    top = std::max(top, v);
  }
  const double spread = x.empty() ? 0.0 : top - bottom;
  const auto eps = static_cast<double>(kDistanceEpsilon);
  GroupBins out;
  for (const DimensionPlan* plan : plans) {
    const ExponentBins& bins = plan->bins;
    const auto bin_of = [&](double s) {
      return exponent_bin_word(exponent_bin_y(s), bins) >> 52;
    };
    // s' is at least eps in either norm (a sum of eps and squares, or the
    // largest square plus eps); y, and the word, grow with s'.
    const std::uint64_t least = bin_of(eps);
    const std::uint64_t most =
        std::max(least, bin_of(2.0 * (plan->set.dim * spread * spread + eps)));
    const std::uint64_t shift = least - 1;
    ExponentBins shifted = bins;
    shifted.bias = bins.bias - (shift << 52);
    shifted.first = std::max(bins.first, least) - shift;
    shifted.last = std::max(bins.last, least) - shift;
    shifted.level.fill(bins.level[most]);
    for (std::uint64_t b = 1; b + shift < ExponentBins::kBins; ++b) {
      shifted.level[b] = bins.level[b + shift];
    }
    out.bins.push_back(shifted);
    out.widths.push_back(static_cast<std::size_t>(most - shift + 1));
  }
  return out;
}

// One thread's memory for a group: each dimension's bin lanes one after the
// other, a few hundred bytes each, allocated and zeroed (written, never
// first read) by the thread that counts with them.
struct GroupCounter::State {
  explicit State(const GroupBins& group)
      : counts(group.widths.size()), totals(group.widths.size()) {
    std::size_t size = 0;
    for (const std::size_t width : group.widths) {
      offsets.push_back(size);
      size += kBinLanes * width;
    }
    bin_counts.assign(size, 0);
    words.reset(static_cast<std::uint64_t*>(std::aligned_alloc(
        64, group.widths.size() * kGroupRunLength * sizeof(std::uint64_t))));
    if (!words) throw std::bad_alloc();
  }
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::vector<LevelCounts> counts;
  std::vector<std::uint32_t> bin_counts;
  std::vector<std::size_t> offsets;  // of each dimension's lanes
  std::array<std::uint32_t*, kBinLanes> lanes(std::size_t j,
                                              std::size_t width) {
    std::array<std::uint32_t*, kBinLanes> out{};
    for (std::size_t l = 0; l < kBinLanes; ++l) {
      out[l] = bin_counts.data() + offsets[j] + l * width;
    }
    return out;
  }
  std::unique_ptr<std::uint64_t[], Free> words;  // dims x kGroupRunLength
  std::vector<Counts> totals;
};

GroupCounter::GroupCounter(std::span<const DimensionPlan* const> plans,
                           const GroupBins& bins)
    : plans_(plans.begin(), plans.end()),
      bins_(bins),
      state_(std::make_unique<State>(bins)) {
  assert(can_count_as_group(plans));
  assert(bins.bins.size() == plans.size());
}

GroupCounter::~GroupCounter() = default;

void GroupCounter::count(const Tile& tile) {
  for_each_block(clip(plans_.front()->set, tile),
                 [this](const ClippedTile& block) { count_block(block); });
}

void GroupCounter::count_block(const ClippedTile& b) {
  const PairSet& first = plans_.front()->set;
  const std::int64_t pairs = pair_count(
      first, Tile{b.ref_begin, b.ref_end, b.partner_begin, b.partner_end});
  if (pairs == 0) return;
  if (pending_ + pairs >= kFlushLimit) flush();
  pending_ += pairs;

  const auto dims = static_cast<std::int32_t>(plans_.size());
  std::array<const ExponentBins*, kMaxDim> bins{};
  std::array<std::int64_t, kMaxDim> vectors{};
  for (std::int32_t j = 0; j < dims; ++j) {
    bins[static_cast<std::size_t>(j)] =
        &bins_.bins[static_cast<std::size_t>(j)];
    vectors[static_cast<std::size_t>(j)] =
        plans_[static_cast<std::size_t>(j)]->set.vectors;
  }
  const GroupInput input{first.x.data(), first.lag, first.norm,
                         first.dim,      dims,      bins.data()};
  State& state = *state_;
  std::uint64_t* out = state.words.get();
  std::array<std::int32_t, kMaxDim> count{};
  // Partners in slices, each slice paired with every reference vector; each
  // pair (p, q) of the block lies in the one slice holding q.
  for (std::int64_t q_begin = b.partner_begin; q_begin < b.partner_end;
       q_begin += kGroupRunLength) {
    const std::int64_t q_end =
        std::min(q_begin + kGroupRunLength, b.partner_end);
    for (std::int64_t p = b.ref_begin; p < b.ref_end; ++p) {
      const std::int64_t q = std::max(q_begin, p + b.theiler + 1);
      if (q >= q_end) break;  // and for every later p
      const PairRun run{p, q, static_cast<std::int32_t>(q_end - q)};
      // The pairs of dimension j: partners below its vectors.
      for (std::int32_t j = 0; j < dims; ++j) {
        count[static_cast<std::size_t>(j)] =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(
                vectors[static_cast<std::size_t>(j)] - q, 0, run.count));
      }
      fill_group_bins_avx2(input, run, count.data(), out);
      for (std::int32_t j = 0; j < dims; ++j) {
        const auto jj = static_cast<std::size_t>(j);
        if (count[jj] == 0) break;  // and for every later dimension
        RunCounter counter(*plans_[jj], nullptr, state.counts[jj], true);
        counter.count_binned(PairRun{p, q, count[jj]},
                             out + j * kGroupRunLength,
                             state.lanes(jj, bins_.widths[jj]));
      }
    }
  }
}

void GroupCounter::flush() {
  State& state = *state_;
  for (std::size_t j = 0; j < plans_.size(); ++j) {
    const ExponentBins& bins = bins_.bins[j];
    const std::size_t width = bins_.widths[j];
    Counts& totals = state.totals[j];
    for (std::uint32_t* lane : state.lanes(j, width)) {
      for (std::size_t b = 1; b < width; ++b) {
        totals[bins.level[b]] += lane[b];
        lane[b] = 0;
      }
    }
    for (auto& lane : state.counts[j].lanes) {
      for (std::size_t l = 0; l < kLevelCount; ++l) {
        totals[l] += lane[l];
        lane[l] = 0;
      }
    }
    state.counts[j].exact_pairs = 0;
  }
  pending_ = 0;
}

void GroupCounter::add_to(std::size_t j, Counts& counts) {
  if (pending_ > 0) flush();
  Counts& totals = state_->totals[j];
  for (std::size_t l = 0; l < kLevelCount; ++l) {
    counts[l] += totals[l];
    totals[l] = 0;
  }
}

Counts count_tile_fast(const PairSet& set, const Tile& tile,
                       const KernelOptions& options, KernelStats* stats) {
  Counts counts{};
  const std::unique_ptr<DimensionPlan> plan = plan_dimension(set, options);
  if (!plan) {
    std::vector<double> dist;
    count_tile_reference(set, tile, dist, counts);
    if (stats) {
      *stats = KernelStats{};
      stats->pairs = pair_count(set, tile);
    }
    return counts;
  }
  TileCounter counter(*plan);
  counter.count(tile);
  counter.add_to(counts);
  if (stats) *stats = counter.stats();
  return counts;
}

}  // namespace engine::detail
