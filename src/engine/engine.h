// The exact pair counter: a series and the choice of pairs in, 100 level
// counts out. No I/O, no global state; every function may be called from
// several threads at once.
//
// A pair (i, j) of delay vectors has the squared distance d (Euclidean: the
// sum of squared component differences, each difference, square and sum in
// x87 extended precision and the sum rounded to binary64 at every step; max:
// the largest fl64(e * e)), and its level is
//   clamp(trunc((ln(d + eps) - ln(zmax)) / kBinWidth - 0.5) + 75, 1, 100)
// in extended precision, eps = 1.0E-8 as binary32.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/grid.h"

namespace engine {

inline constexpr std::int32_t kMaxDim = 32;
// The most vectors a set may have: their pair count, n (n - 1) / 2, and every
// size computed from it stay far inside 64 bits.
inline constexpr std::int64_t kMaxVectors = std::int64_t{1} << 32;
using Counts = std::array<std::int64_t, kLevelCount>;

enum class Norm { euclidean, max };

// The pairs of one embedding dimension. Vector i (0-based) is
// (x[i], x[i + lag], ..., x[i + (dim - 1) * lag]); the vectors are
// 0 .. vectors - 1, and a pair is i < j with j - i > theiler.
// Preconditions: 1 <= dim <= kMaxDim, lag >= 0, theiler >= 0,
// 0 <= vectors <= kMaxVectors, and every component of every vector lies in
// x. The public functions check them once per call and throw ArgumentError.
struct PairSet {
  std::span<const double> x;
  std::int64_t lag = 1;
  std::int32_t dim = 1;
  std::int64_t vectors = 0;
  std::int64_t theiler = 0;
  Norm norm = Norm::euclidean;
  double zmax = 0.0;  // the squared scale the levels are relative to
};

// The pairs (i, j) of a PairSet with ref_begin <= i < ref_end and
// partner_begin <= j < partner_end. Tiles that partition the triangle give
// counts that add up exactly to the whole. Precondition (checked by
// count_tile): 0 <= begin <= end <= vectors for both ranges.
struct Tile {
  std::int64_t ref_begin = 0;
  std::int64_t ref_end = 0;
  std::int64_t partner_begin = 0;
  std::int64_t partner_end = 0;
};

enum class Path {
  best,       // the fastest exact counter this processor runs
  portable,   // the fast counter without processor-specific instructions
  reference,  // one logarithm per pair: the oracle
};

// Which counter count_pairs_below takes.
enum class BelowPath {
  choose,     // the search where its candidate pairs make it faster
  search,     // the neighbour search wherever it applies
  all_pairs,  // every pair, the levels from the bound on added into one
};

// The most threads a count may ask for (and CORRSUM_THREADS may give).
inline constexpr int kMaxThreads = 4096;

struct Options {
  Path path = Path::best;
  // 0 .. kMaxThreads; 0: the CORRSUM_THREADS environment variable if set,
  // else every core the process may run on. Threads beyond the cores end
  // with the call; up to one per core wait for the next.
  int threads = 0;
  // Called now and then from the calling thread (never concurrently) with
  // the pairs counted so far and the pairs of the whole job.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  BelowPath below_path = BelowPath::choose;  // for count_pairs_below
  // count_pair_sets calls it once from the calling thread once the helper
  // threads have begun, before the caller joins them: serial work of the
  // caller (its reports) that the counts need not wait for. What it throws
  // is thrown again when the count is done.
  std::function<void()> meanwhile;
};

// Arithmetic failures. When several pairs fail, the one the sequential
// order (reference vector by reference vector; for each, first every
// distance, then every level) meets first is reported, whatever the
// number of threads.
class MathError : public std::runtime_error {
 public:
  enum class Kind {
    log_of_zero,  // zmax == 0 and at least one pair to count
    overflow,     // a squared distance (or norm) beyond its format
  };
  explicit MathError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A precondition of a public function broken by its caller: the values come
// from outside (a file, a binding), so they are checked in every build, once
// per call. The message names the argument and its allowed range, e.g.
//   "dimension 100 outside 1 .. 32".
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws ArgumentError unless the set meets the preconditions of PairSet.
void check_pair_set(const PairSet& set);

// Every pair of the set, counted in square blocks of the triangle on
// Options::threads threads (the caller's among them), the counts summed:
// the same counts on any number of threads. Small work takes fewer threads
// (about 2^18 pairs each), and none besides the caller below 2^19 pairs.
Counts count_pairs(const PairSet& set, const Options& options = {});
// True when counting the set cannot raise MathError: a positive finite
// scale and every value finite and at most 2^490 in magnitude (no squared
// distance of 32 components can then overflow).
bool counts_cannot_fail(const PairSet& set);

// The counts of several sets (the dimensions of a run), each the same as
// count_pairs would give it, or the error it would raise. The sets are
// planned in parallel and their blocks counted by one team of threads, so
// that no thread waits at the end of one set.
struct SetCounts {
  Counts counts{};
  std::exception_ptr error;  // set when the set's count failed
};
std::vector<SetCounts> count_pair_sets(std::span<const PairSet> sets,
                                       const Options& options = {});
// The pairs of one tile of the set, counted in the calling thread; a tile
// of a few thousand pairs or fewer by the exact rule directly.
Counts count_tile(const PairSet& set, const Tile& tile,
                  const Options& options = {});

// The pairs below a bound: every pair of level < below (1-based) counted
// into its level by the same rule and arithmetic as count_pairs, the others
// as one total, so that counts and above add up to pair_count(set). The
// candidate pairs come from a neighbour search on a grid of a few
// projections of the vectors whose cells provably hold every pair below the
// bound (in dimension one from a sweep over the sorted values;
// docs/kernel.md, section 10), or from every pair where that is not faster
// (few pairs, noise, high dimensions).
// Precondition: 1 <= below <= kLevelCount + 1.
struct BelowCounts {
  Counts counts{};         // 0 from level `below` on
  std::int64_t above = 0;  // the pairs of level `below` or higher
  bool searched = false;   // counted by the neighbour search
  // The pairs the search looked at: those of each vector's neighbouring
  // cells, or in dimension one those the sweep put into a level below the
  // bound or tested against it; and the pairs within the window, which are
  // counted to be taken off again. At least the pairs below the bound.
  std::int64_t candidates = 0;
};
BelowCounts count_pairs_below(const PairSet& set, std::int32_t below,
                              const Options& options = {});

// Part `part` (0-based) of `parts` of that count, in the calling thread:
// the parts' counts add up to count_pairs_below's counts, and
// above = pair_count(set) minus all of them. Each part builds the search
// grid again; it is a few operations per vector.
Counts count_part_below(const PairSet& set, std::int32_t below,
                        std::int64_t part, std::int64_t parts,
                        const Options& options = {});

// The estimate count_pairs_below chooses by: the pairs the search would
// look at (its cells found, the pairs not counted; in dimension one the
// evaluations of its sweep, at most), and whether it would search.
struct BelowPlan {
  bool search = false;
  std::int64_t candidates = 0;
  std::int64_t pairs = 0;
};
BelowPlan plan_below(const PairSet& set, std::int32_t below,
                     const Options& options = {});

// About `parts` tiles of nearly equal pair counts that partition the set's
// triangle, in the sequential order. Only the set's vectors and window are
// used (x may be empty); parts >= 1.
std::vector<Tile> split_pairs(const PairSet& set, std::int64_t parts);

// The set's vectors 0 .. h - 1 and h .. V - 1 (h = V / 2) as pair sets of
// their own, with its lag, dimension, window, norm and scale: their pairs are
// the pairs within each half, and the rest of the set's pairs are those
// across the halves (the tile {0, h, h, V}). Preconditions as for PairSet;
// the vectors are delay vectors of x (vector i starts at x[i]).
struct Halves {
  PairSet first;
  PairSet second;
};
Halves halves(const PairSet& set);

// The number of pairs of the set and of a tile of it. Preconditions as for
// PairSet, unchecked (these are called once per block).
std::int64_t pair_count(const PairSet& set);
std::int64_t pair_count(const PairSet& set, const Tile& tile);

// The largest squared norm of vectors 0 .. scanned - 1, accumulated in
// binary32 component by component (extended products and sums): the scale
// of the interactive program, which scans vectors 1 .. nj - 1.
// Throws MathError(overflow) when a squared norm overflows binary32, and
// ArgumentError for a dimension outside 1 .. kMaxDim, a negative lag, or
// scanned vectors with a component beyond x.
double find_zmax(std::span<const double> x, std::int64_t lag, std::int32_t dim,
                 std::int64_t scanned);
// The scales of the dimensions dim1, dim1 + 1, ... (one for each entry of
// `scanned`, the vectors each scans), in one pass over the vectors: a
// vector's partial sum after m components is its squared norm in dimension
// m. Each is what find_zmax gives, or nullopt where find_zmax throws
// MathError(overflow); ArgumentError as find_zmax throws it.
std::vector<std::optional<double>> find_zmax_dims(
    std::span<const double> x, std::int64_t lag, std::int32_t dim1,
    std::span<const std::int64_t> scanned);

// The CORRSUM_THREADS environment variable: unset or empty, 0 (every core);
// a whole number from 1 to kMaxThreads in decimal, that number; anything
// else, an error naming the variable, e.g. for " 4x"
//   "CORRSUM_THREADS: not a whole number: ' 4x'"
// (the front doors refuse it with that message before they count).
struct EnvironmentThreads {
  int threads = 0;
  std::string error;  // empty when the value is usable
};
EnvironmentThreads environment_threads();

// The threads count_pairs uses for Options::threads == 0: CORRSUM_THREADS
// when it is usable, else every core the process may run on.
int default_threads();

// Starts, in the background, the helper threads that a later count on
// `threads` threads (0: as for Options::threads) takes, and returns at
// once: their start-up then overlaps the caller's own work (reading the
// data). Optional; the counts are the same either way.
void start_threads(int threads = 0);

// Runs piece(begin, end) over pieces of about `grain` items that cover
// [0, n) once, on the helper threads and the caller's (threads as for
// Options::threads), and returns when all are done. For work besides the
// count that the count waits for (reading the series). An exception from a
// piece ends the process.
void parallel_for(std::int64_t n, std::int64_t grain,
                  const std::function<void(std::int64_t, std::int64_t)>& piece,
                  int threads = 0);

}  // namespace engine
