// The fast pair counter: a binary64 approximation of every squared distance,
// mapped to its level by a table of the level steps, with the exact
// arithmetic wherever the approximation lies too close to a step to decide.
// docs/kernel.md gives the error bounds that make its counts exact.
//
// Two passes over runs of up to 1024 pairs: the first (portable, or AVX2)
// stores s' of each pair; the second looks up its level and counts it.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/detail/exact.h"
#include "engine/engine.h"

namespace engine::detail {

// Relative half-width of the guard band around each step, in s = dist + eps.
// The approximation and the logarithm together need below 2^-46.
inline constexpr double kGuardBand = 0x1p-40;

enum class KernelPath {
  best,       // AVX2 and FMA when the processor has them, else portable
  portable,   // baseline x86-64 only
  avx2,       // precondition: avx2_available()
  reference,  // the straightforward counter
};

struct KernelOptions {
  KernelPath path = KernelPath::best;
  double guard_band = kGuardBand;  // tests narrow it to show that it matters
  bool exponent_bins = true;       // tests turn them off to cover the table
};

// The kernel options of a public counter path, the rest at their defaults.
inline KernelOptions kernel_options(Path path) {
  KernelOptions options;
  options.path = path == Path::best       ? KernelPath::best
                 : path == Path::portable ? KernelPath::portable
                                          : KernelPath::reference;
  return options;
}

struct KernelStats {
  KernelPath path = KernelPath::reference;  // the path that counted
  bool exponent_bins = false;               // counted through ExponentBins
  std::int64_t pairs = 0;
  std::int64_t exact_pairs = 0;  // recomputed with the prescribed arithmetic
};

bool avx2_available();

// The level function of one dimension as steps over dist: a pair's level is
// base_level plus the number of thresholds at or below its dist, except
// within the guard band of a threshold.
struct LevelSteps {
  std::int32_t base_level = 1;  // level of a pair at distance 0
  std::int32_t count = 0;
  // threshold[n]: the least dist whose level is base_level + n + 1.
  std::array<double, kLevelCount> threshold{};
  // Set when the step below base_level lies within the guard band of
  // dist = 0: pairs near zero distance must then be decided exactly.
  bool base_step_near_zero = false;
};

LevelSteps find_level_steps(extended::Extended log_zmax, double guard_band);

// The table that maps s' = fl(approximate dist + eps) to its level. Buckets
// are the top 22 bits of s' (sign, exponent, ten fraction bits): a bucket
// spans a factor of at most 1 + 2^-10 while the steps are 2^0.25 apart in s,
// so fewer than one bucket in a hundred meets a guard band, and only the
// pairs that fall in such a bucket need a comparison.
struct LevelTable {
  static constexpr int kFractionBits = 10;
  static constexpr int kKeyShift = 52 - kFractionBits;
  static constexpr std::int32_t kMaxBuckets = 32768;
  static constexpr std::uint8_t kBandCode = 0x80;  // code - kBandCode: band

  double floor = 0.0;    // s' is raised to it before taking the key
  double ceiling = 0.0;  // and lowered to it
  std::uint64_t base_key = 0;
  double band_factor = 1.0;  // s' is in the band below hi when s' * f >= hi
  double exact_from = 0.0;   // s' at or above (or NaN): always exact
  std::int32_t buckets = 0;
  std::int32_t bands = 0;
  // level - 1 (0..99), or kBandCode + n for a bucket that meets band n.
  std::array<std::uint8_t, kMaxBuckets> code{};
  // Band n is [band_hi / f, band_hi): below it level band_level, from its
  // upper end on band_level + 1.
  std::array<double, kLevelCount> band_hi{};
  std::array<std::int32_t, kLevelCount> band_level{};
};

inline std::uint64_t bucket_key(double value) {
  return std::bit_cast<std::uint64_t>(value) >> LevelTable::kKeyShift;
}

// Returns false when the steps do not fit the table (never for zmax within
// the binary32 range); the caller then counts exactly.
bool build_level_table(const LevelSteps& steps, double guard_band,
                       LevelTable& table);

// Counting by the exponent of y = (s'^2)^2: the steps are 2^(1/4) apart
// in s, so in y they lie within a small window around m * 2^n, one fixed
// mantissa m, consecutive n. With w = bits(y) + bias, bias = K - bits(m)'s
// fraction, a pair is flagged when the fraction bits of w are below 2K (y
// within K units of some m * 2^n); else it has the level of its bin w >> 52,
// found once per dimension. Flagged pairs, about 3 in 100 000, go through
// the table. The bins are checked against the table, never assumed.
struct ExponentBins {
  static constexpr std::size_t kBins = 2048;       // w >> 52 for every y > 0
  static constexpr std::uint64_t kFlaggedBin = 0;  // never an unflagged bin
  std::uint64_t bias = 0;
  std::uint64_t half_window = 0;  // K, in units of y's last fraction bit
  std::uint64_t first = 0;        // bins first..last hold unflagged s'
  std::uint64_t last = 0;
  std::array<std::uint8_t, kBins> level{};  // level - 1 of each bin
};

// y of s', as the first pass forms it.
inline double exponent_bin_y(double clamped) {
  const double square = clamped * clamped;
  return square * square;
}

inline std::uint64_t exponent_bin_word(double y, const ExponentBins& bins) {
  return std::bit_cast<std::uint64_t>(y) + bins.bias;
}

inline bool in_flag_window(std::uint64_t word, const ExponentBins& bins) {
  constexpr std::uint64_t kFraction = (std::uint64_t{1} << 52) - 1;
  return (word & kFraction) < 2 * bins.half_window;
}

// Returns false when the steps do not fit the bins; the caller then counts
// through the table alone.
bool build_exponent_bins(const LevelTable& table, ExponentBins& bins);

inline constexpr std::int32_t kRunLength = 1024;

// s' raised to table.floor and lowered to table.ceiling, which keeps its
// level (no band meets the first bucket below s' = floor or the last one).
// NaN goes to the floor; it never gets that far.
inline double clamp_to_table(double s, const LevelTable& table) {
  const double raised = s >= table.floor ? s : table.floor;
  return raised <= table.ceiling ? raised : table.ceiling;
}

// The approximation of one dimension, on vectors p < q.
struct RowInput {
  const double* x;
  std::int64_t size;  // values of x: the diagonals' read-ahead stays inside
  std::int64_t lag;
  std::int32_t dim;
  const LevelTable* table;
  const ExponentBins* bins;  // for fill_bins only
  // Every value the tile reads finite and at most 2^490 in magnitude: then
  // every s' is at most 2^987, and the vector loops need not look for large
  // ones.
  bool bounded;
};

// Whether values are bounded in the sense of RowInput::bounded.
bool bounded_series(const double* x, std::size_t count);
// A run of pairs: (p + i, q + i) along a diagonal, or (p, q + i) along a
// row, for 0 <= i < count.
struct PairRun {
  std::int64_t p;
  std::int64_t q;
  std::int32_t count;
};
struct PairKernel {
  bool diagonal;  // runs go along diagonals q - p = const
  // First pass: s[i] = clamp_to_table(s') of pair i of the run. Returns
  // true when some s' is at or above table.exact_from, or NaN.
  bool (*fill)(const RowInput& input, const PairRun& run, double* s);
  // Or: bin[i] = the word W of the unclamped s' of pair i, whose top 12
  // bits are its bin, or 0 if it is flagged. Null on the portable path.
  bool (*fill_bins)(const RowInput& input, const PairRun& run,
                    std::uint64_t* bin);
};

// Per norm, dimension (1..kMaxDim) and lag. Precondition for the AVX2 one:
// avx2_available().
PairKernel pair_kernel_portable(Norm norm, std::int32_t dim);
PairKernel pair_kernel_avx2(Norm norm, std::int32_t dim, std::int64_t lag);

// The largest of a and b; NaN if either is NaN, so that a NaN square is
// never lost (it must send the pair to the exact path).
inline double max_keeping_nan(double a, double b) {
  return (b > a || b != b) ? b : a;
}

// s' of one pair: the sum (or largest) of squared component differences in
// binary64, in component order, plus eps.
template <Norm kNorm, int kDim>
inline double approximate_s(const double* x, std::int64_t lag, std::int64_t p,
                            std::int64_t q) {
  double e = x[q] - x[p];
  double sum = e * e;
  for (std::int64_t k = 1; k < kDim; ++k) {
    e = x[q + k * lag] - x[p + k * lag];
    if constexpr (kNorm == Norm::euclidean) {
      sum = sum + e * e;
    } else {
      sum = max_keeping_nan(sum, e * e);
    }
  }
  return sum + static_cast<double>(kDistanceEpsilon);
}

// The same for a dimension known only at run time.
double approximate_s(const double* x, std::int64_t lag, Norm norm,
                     std::int32_t dim, std::int64_t p, std::int64_t q);

// What every tile of one dimension shares: the steps, the table, the bins
// and the first-pass kernel. Built once per dimension, read by every thread.
struct DimensionPlan {
  PairSet set;
  extended::Extended log_zmax;
  LevelSteps steps;
  LevelTable table;
  ExponentBins bins;
  bool exponent_bins = false;
  KernelPath path = KernelPath::reference;
  PairKernel kernel{};
  // Every value of set.x bounded (bounded_series): the blocks need not look.
  bool all_bounded = false;
};

// Null when the fast counter does not apply (zmax not a positive finite
// number, the reference asked for, steps beyond the table): the caller then
// counts with the reference.
std::unique_ptr<DimensionPlan> plan_dimension(const PairSet& set,
                                              const KernelOptions& options);

// The counting state of one thread: the run buffers and 32-bit count lanes,
// moved to 64 bits before they could wrap.
class TileCounter {
 public:
  explicit TileCounter(const DimensionPlan& plan);
  ~TileCounter();
  TileCounter(const TileCounter&) = delete;
  TileCounter& operator=(const TileCounter&) = delete;

  // Adds the pairs of the tile. Throws MathError(overflow) as the exact
  // computation does.
  void count(const Tile& tile);
  // Adds the pairs (p, q) with first <= p < last and p < q <= p + width,
  // q a vector of the set: the pairs a Theiler window of `width` leaves out.
  void count_band(std::int64_t first, std::int64_t last, std::int64_t width);
  // The counts so far, added to `counts`; the lanes start again from zero.
  void add_to(Counts& counts);
  const KernelStats& stats() const { return stats_; }

 private:
  struct State;
  void count_block(const ClippedTile& block);
  template <class ForEachRun>
  void count_runs(std::int64_t pairs, std::int64_t lo, std::int64_t hi,
                  const ForEachRun& for_each);
  void flush();

  const DimensionPlan& plan_;
  std::unique_ptr<State> state_;
  KernelStats stats_;
  std::int64_t pending_ = 0;  // pairs in the 32-bit lanes
};

// Several dimensions of one series counted together: the sets of the plans
// share the values, lag, window and norm, their dimensions are consecutive
// and their vectors never more than the one before. A pair (p, q) of the
// first set is a pair of every later set whose vectors include q.
inline constexpr std::int32_t kGroupRunLength = 128;
struct GroupInput {
  const double* x;
  std::int64_t lag;
  Norm norm;
  std::int32_t first_dim;  // the dimension of out[0 ..]
  std::int32_t dims;
  const ExponentBins* const* bins;  // one for each dimension
};
// First pass of several dimensions: out[j * kGroupRunLength + i] is the
// word (as fill_bins stores it) of pair (run.p, run.q + i) in dimension
// first_dim + j, for i < count[j]; count is nonincreasing in j and at most
// kGroupRunLength. Preconditions: avx2_available(), every value the pairs
// read bounded (bounded_series).
void fill_group_bins_avx2(const GroupInput& input, const PairRun& run,
                          const std::int32_t* count, std::uint64_t* out);

// Whether the plans can be counted by a GroupCounter: each on the AVX2 path
// with exponent bins, the sets as GroupInput needs them, every value
// bounded.
bool can_count_as_group(std::span<const DimensionPlan* const> plans);

// The exponent bins of a group's dimensions renumbered so that one
// thread's lanes of every dimension take a few pages: each plan's bins with
// the bias lowered by whole bins, so that the least s' a pair can have (eps)
// falls into bin 1, and the bins a pair of these values can reach, 1 ..
// width - 1 (a bound on the largest s' from the spread of the values). Bin
// 0 stays the flagged pairs'. Made once per job, read by every thread.
struct GroupBins {
  std::vector<ExponentBins> bins;   // one for each dimension
  std::vector<std::size_t> widths;  // bins 0 .. width - 1 can be met
};
// Precondition: can_count_as_group(plans).
GroupBins group_bins(std::span<const DimensionPlan* const> plans);

// The counting state of one thread for a group of dimensions: one first
// pass for all of them, then each dimension's second pass and lanes.
class GroupCounter {
 public:
  // Precondition: can_count_as_group(plans), bins = group_bins(plans); the
  // plans and the bins outlive the counter.
  GroupCounter(std::span<const DimensionPlan* const> plans,
               const GroupBins& bins);
  ~GroupCounter();
  GroupCounter(const GroupCounter&) = delete;
  GroupCounter& operator=(const GroupCounter&) = delete;

  // Adds, for each dimension, the pairs of the tile that are pairs of its
  // set (the tile is one of the first set).
  void count(const Tile& tile);
  // The counts so far of dimension j, added to `counts`; its lanes start
  // again from zero.
  void add_to(std::size_t j, Counts& counts);

 private:
  struct State;
  void count_block(const ClippedTile& block);
  void flush();

  std::vector<const DimensionPlan*> plans_;
  const GroupBins& bins_;
  std::unique_ptr<State> state_;
  std::int64_t pending_ = 0;  // pairs of the first set in the 32-bit lanes
};

// One tile, fast where the plan allows, else by the reference.
Counts count_tile_fast(const PairSet& set, const Tile& tile,
                       const KernelOptions& options,
                       KernelStats* stats = nullptr);

}  // namespace engine::detail
