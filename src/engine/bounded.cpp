// count_pairs_below: the pairs below a bound level, found with a grid of the
// first (up to three) components of the vectors. docs/kernel.md section 10
// gives the argument that the grid misses no pair below the bound; the
// levels come from the fast counter's plan, the same as count_pairs'.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/detail/exact.h"
#include "engine/detail/helper_pool.h"
#include "engine/detail/kernel.h"
#include "engine/engine.h"

namespace engine {

namespace {

using detail::DimensionPlan;
using detail::kernel_options;
using detail::KernelPath;

// Components the grid is built on: more would cut the candidates further in
// high dimensions, but the half stencil grows as 3^axes / 2 ranges.
constexpr std::int32_t kMaxAxes = 5;
constexpr std::int32_t kMaxRanges = 41;  // (3^(kMaxAxes - 1) - 1) / 2 + 1
// Cells per axis at most 2^20, and 2^60 keys in all: the rounding of a
// cell index then stays below 2^-30, far inside the margin (section 10).
constexpr int kMaxCellBits = 20;
constexpr int kMaxKeyBits = 60;
// Relative margins of the search radius over sqrt(sigma) and of the cell
// width over the radius: each far above the 2^-45 the roundings need.
constexpr double kMargin = 1.0 + 0x1p-20;
// Work per thread and chunks per thread, as in count_pairs.
constexpr std::int64_t kPairsPerThread = std::int64_t{1} << 18;
constexpr std::int64_t kChunksPerThread = 8;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// The cost of the search relative to the all-pairs counter, measured on
// the benchmark machine (docs/kernel.md section 10): a candidate pair costs
// about kCandidateCost pairs of the all-pairs counter, and building the
// grid kBuildCost pairs per vector component.
constexpr double kCandidateCost = 2.0;
constexpr double kBuildCost = 40.0;

int wanted_threads(const Options& options) {
  return options.threads > 0 ? options.threads : default_threads();
}

// The bound of every component difference of a pair of level < below, or
// nothing when `below` is not a step of the plan (then the pairs below it
// are none, or all, or near zero distance: the all-pairs path decides).
std::optional<double> search_radius(const DimensionPlan& plan,
                                    std::int32_t below) {
  const detail::LevelSteps& steps = plan.steps;
  const std::int32_t n = below - steps.base_level - 1;
  if (n < 0 || n >= steps.count) return std::nullopt;
  const double sigma = steps.threshold[static_cast<std::size_t>(n)] +
                       static_cast<double>(kDistanceEpsilon);
  return std::sqrt(sigma) * kMargin;
}

// The vectors in the order of their cells: key = sum of cell index times
// stride over the axes, each index 1 .. side - 2 (the cells at 0 and
// side - 1 stay empty, so that no neighbour offset wraps into another
// row).
// What each axis of a grid is: the sum of `count[a]` consecutive
// components of the vector from `first[a]` on (one component, or a block).
struct Layout {
  std::int32_t axes = 0;
  std::array<std::int32_t, kMaxAxes> first{};
  std::array<std::int32_t, kMaxAxes> count{};
};

struct Grid {
  Layout layout;
  std::int32_t axes = 0;
  std::array<double, kMaxAxes> low{};
  std::array<double, kMaxAxes> width{};
  std::array<std::uint64_t, kMaxAxes> stride{};
  std::vector<std::uint64_t> key;   // of each occupied cell, ascending
  std::vector<std::int64_t> start;  // its first position; cells + 1 entries
  std::vector<std::int64_t> order;  // the vector at each position
  // The half stencil: key ranges [key + lo, key + hi] of the neighbours
  // that follow a cell, range 0 beginning at the cell itself.
  std::int32_t ranges = 0;
  std::array<std::pair<std::uint64_t, std::uint64_t>, kMaxRanges> range{};

  std::int64_t cells() const { return std::ssize(key); }
};

std::uint64_t cell_index(double v, double low, double width) {
  return static_cast<std::uint64_t>((v - low) / width) + 1;
}

// The layouts tried: the first components (a map's consecutive values pin
// its state), and, for the Euclidean norm, the vector cut into three to
// five blocks of consecutive components (the components of a finely
// sampled flow change little from one to the next, a block's sum spreads
// the attractor out further than one component does). The max norm takes
// spread single components instead: a block's sum only bounds it by
// count times the radius.
std::vector<Layout> layouts(std::int32_t dim, Norm norm) {
  std::vector<Layout> out;
  Layout first;
  first.axes = std::min(dim, 3);
  for (std::int32_t a = 0; a < first.axes; ++a) {
    first.first[static_cast<std::size_t>(a)] = a;
    first.count[static_cast<std::size_t>(a)] = 1;
  }
  out.push_back(first);
  for (std::int32_t axes = 3; axes <= std::min(dim, kMaxAxes); ++axes) {
    if (axes == dim) continue;  // the first layout, or blocks of one
    Layout layout;
    layout.axes = axes;
    for (std::int32_t a = 0; a < axes; ++a) {
      const auto k = static_cast<std::size_t>(a);
      if (norm == Norm::euclidean) {
        layout.first[k] = a * dim / axes;
        layout.count[k] = (a + 1) * dim / axes - layout.first[k];
      } else {
        layout.first[k] = (a * (dim - 1) + (axes - 1) / 2) / (axes - 1);
        layout.count[k] = 1;
      }
    }
    out.push_back(layout);
  }
  return out;
}

// The value of axis a of vector i: its block summed in component order.
double axis_value(const PairSet& set, const Layout& layout, std::size_t a,
                  std::int64_t i) {
  const double* v = set.x.data() + i + layout.first[a] * set.lag;
  double sum = v[0];
  for (std::int32_t k = 1; k < layout.count[a]; ++k) sum += v[k * set.lag];
  return sum;
}

Grid build_grid(const PairSet& set, double radius, int threads,
                const Layout& layout) {
  Grid grid;
  grid.layout = layout;
  grid.axes = layout.axes;
  const double max_cells =
      std::ldexp(1.0, std::min(kMaxCellBits, kMaxKeyBits / grid.axes));
  const std::int64_t n = set.vectors;
  std::array<std::uint64_t, kMaxAxes> side{};
  for (std::int32_t a = 0; a < grid.axes; ++a) {
    const auto k = static_cast<std::size_t>(a);
    double low = axis_value(set, layout, k, 0);
    double high = low;
    double largest = 0.0;  // of the values summed
    for (std::int64_t i = 0; i < n; ++i) {
      const double v = axis_value(set, layout, k, i);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    const double* v = set.x.data() + layout.first[k] * set.lag;
    const std::int64_t end = n + (layout.count[k] - 1) * set.lag;
    for (std::int64_t i = 0; i < end; ++i) {
      largest = std::max(largest, std::fabs(v[i]));
    }
    // A pair below the bound has |difference of the exact sums| at most
    // sqrt(count) * radius; each computed sum is within
    // (count - 1) * count * u * largest of its exact value.
    const double count = layout.count[k];
    const double rounding = 2.0 * (count - 1.0) * count * 0x1p-52 * largest;
    grid.low[k] = low;
    grid.width[k] = std::max((std::sqrt(count) * radius + rounding) * kMargin,
                             (high - low) / max_cells * kMargin);
    side[k] = cell_index(high, low, grid.width[k]) + 2;
  }
  grid.stride[static_cast<std::size_t>(grid.axes - 1)] = 1;
  for (std::int32_t a = grid.axes - 2; a >= 0; --a) {
    const auto k = static_cast<std::size_t>(a);
    grid.stride[k] = grid.stride[k + 1] * side[k + 1];
  }
  // The half stencil: offsets in {-1, 0, 1}^axes whose key follows, in
  // runs of three along the last axis: the cell and the next one, then for
  // every offset d of the other axes whose first nonzero entry is +1 the
  // keys key + d . stride - 1 .. key + d . stride + 1, ascending.
  grid.range[0] = {0, 1};
  grid.ranges = 1;
  const std::int32_t leading = grid.axes - 1;
  std::int32_t combinations = 1;
  for (std::int32_t a = 0; a < leading; ++a) combinations *= 3;
  for (std::int32_t code = 0; code < combinations; ++code) {
    std::int64_t delta = 0;
    std::int32_t first_nonzero = 0;
    for (std::int32_t a = 0, rest = code; a < leading; ++a, rest /= 3) {
      const std::int32_t d = rest % 3 - 1;  // axis leading - 1 - a
      const auto k = static_cast<std::size_t>(leading - 1 - a);
      delta += d * static_cast<std::int64_t>(grid.stride[k]);
      if (d != 0) first_nonzero = d;  // the last set is the leading axis'
    }
    if (first_nonzero <= 0) continue;
    const auto centre = static_cast<std::uint64_t>(delta);
    grid.range[static_cast<std::size_t>(grid.ranges++)] = {centre - 1,
                                                           centre + 1};
  }
  std::sort(grid.range.begin() + 1, grid.range.begin() + grid.ranges);

  // Keys, then a counting sort by the first index and a sort of each of
  // its slabs by key and vector, in parallel: the same order on any number
  // of threads.
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint64_t key = 0;
    for (std::int32_t a = 0; a < grid.axes; ++a) {
      const auto k = static_cast<std::size_t>(a);
      key += cell_index(axis_value(set, layout, k, i), grid.low[k],
                        grid.width[k]) *
             grid.stride[k];
    }
    keys[static_cast<std::size_t>(i)] = key;
  }
  const std::uint64_t s0 = grid.stride[0];
  std::vector<std::int64_t> slab_start(side[0] + 1, 0);
  for (const std::uint64_t key : keys) ++slab_start[key / s0 + 1];
  for (std::size_t b = 1; b < slab_start.size(); ++b) {
    slab_start[b] += slab_start[b - 1];
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> sorted(
      static_cast<std::size_t>(n));
  {
    std::vector<std::int64_t> next(slab_start.begin(), slab_start.end() - 1);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::uint64_t key = keys[static_cast<std::size_t>(i)];
      sorted[static_cast<std::size_t>(next[key / s0]++)] = {key, i};
    }
  }
  std::vector<std::uint64_t>().swap(keys);
  std::atomic<std::size_t> next_slab{0};
  detail::run_on_threads(
      threads,
      [&](int) {
        for (;;) {
          const std::size_t b = next_slab.fetch_add(64);
          if (b + 1 >= slab_start.size()) return;
          const std::size_t e = std::min(b + 64, slab_start.size() - 1);
          std::sort(sorted.begin() + slab_start[b],
                    sorted.begin() + slab_start[e]);
        }
      },
      nullptr, kProgressInterval);
  grid.order.resize(static_cast<std::size_t>(n));
  for (std::int64_t j = 0; j < n; ++j) {
    const auto [key, i] = sorted[static_cast<std::size_t>(j)];
    grid.order[static_cast<std::size_t>(j)] = i;
    if (grid.key.empty() || grid.key.back() != key) {
      grid.key.push_back(key);
      grid.start.push_back(j);
    }
  }
  grid.start.push_back(n);
  return grid;
}

// The pairs of one occupied cell with its half stencil, as tiles of the
// sorted set: refs [start(c), start(c + 1)) with partners in each range.
struct CellTiles {
  std::int32_t count = 0;
  std::array<Tile, kMaxRanges> tile{};
};

// Walks cells first .. last - 1, handing each cell's tiles to `visit`,
// with the reference vectors cut to positions [pos_begin, pos_end). The
// ends of every range only grow with the cell's key, so they are found by
// moving forward, not by searching.
template <class Visit>
void for_each_cell(
    const Grid& grid, std::int64_t first, std::int64_t last, const Visit& visit,
    std::int64_t pos_begin = 0,
    std::int64_t pos_end = std::numeric_limits<std::int64_t>::max()) {
  if (first >= last) return;
  const std::uint64_t* keys = grid.key.data();
  const std::int64_t cells = grid.cells();
  std::array<std::int64_t, kMaxRanges> lo{};
  std::array<std::int64_t, kMaxRanges> hi{};
  for (std::int32_t r = 0; r < grid.ranges; ++r) {
    const auto k = static_cast<std::size_t>(r);
    const std::uint64_t key = keys[first];
    lo[k] =
        std::lower_bound(keys, keys + cells, key + grid.range[k].first) - keys;
    hi[k] =
        std::upper_bound(keys, keys + cells, key + grid.range[k].second) - keys;
  }
  for (std::int64_t c = first; c < last; ++c) {
    const std::uint64_t key = keys[c];
    CellTiles tiles;
    const std::int64_t ref_begin =
        std::max(pos_begin, grid.start[static_cast<std::size_t>(c)]);
    const std::int64_t ref_end =
        std::min(pos_end, grid.start[static_cast<std::size_t>(c + 1)]);
    for (std::int32_t r = 0; r < grid.ranges; ++r) {
      const auto k = static_cast<std::size_t>(r);
      while (lo[k] < cells && keys[lo[k]] < key + grid.range[k].first) ++lo[k];
      while (hi[k] < cells && keys[hi[k]] <= key + grid.range[k].second) {
        ++hi[k];
      }
      if (lo[k] >= hi[k] || ref_begin >= ref_end) continue;
      tiles.tile[static_cast<std::size_t>(tiles.count++)] =
          Tile{ref_begin, ref_end, grid.start[static_cast<std::size_t>(lo[k])],
               grid.start[static_cast<std::size_t>(hi[k])]};
    }
    visit(c, tiles);
  }
}

// The search of one dimension, ready to count.
class Search {
 public:
  Search(const PairSet& set, std::unique_ptr<DimensionPlan> plan, double radius,
         int threads)
      : set_(set), plan_(std::move(plan)) {
    plan_->all_bounded = true;
    sorted_set_ = set;
    sorted_set_.theiler = 0;
    // The layout with the fewest candidates.
    for (const Layout& layout : layouts(set.dim, set.norm)) {
      Grid grid = build_grid(set, radius, threads, layout);
      std::vector<std::int64_t> work = cell_work(grid);
      if (work_.empty() || work.back() < work_.back()) {
        grid_ = std::move(grid);
        work_ = std::move(work);
      }
    }
    band_pairs_ = set.theiler == 0 ? 0 : band_pair_count(0, set.vectors);
  }

  std::int64_t candidates() const { return work_.back() + band_pairs_; }

  // Copies the vectors in the grid's order, component k of position j at
  // y[k * vectors + j]: a series of lag `vectors` for the kernel's rows.
  void sort_vectors(int threads) {
    const std::int64_t n = set_.vectors;
    y_.resize(static_cast<std::size_t>(n * set_.dim));
    constexpr std::int64_t kPiece = 1 << 16;
    std::atomic<std::int64_t> next{0};
    const std::int64_t pieces = (n + kPiece - 1) / kPiece;
    detail::run_on_threads(
        threads,
        [&](int) {
          for (std::int64_t p; (p = next.fetch_add(1)) < pieces;) {
            const std::int64_t end = std::min(n, (p + 1) * kPiece);
            for (std::int32_t k = 0; k < set_.dim; ++k) {
              double* out = y_.data() + k * n;
              const double* in = set_.x.data() + k * set_.lag;
              for (std::int64_t j = p * kPiece; j < end; ++j) {
                out[j] = in[grid_.order[static_cast<std::size_t>(j)]];
              }
            }
          }
        },
        nullptr, kProgressInterval);
    std::vector<std::int64_t>().swap(grid_.order);
    sorted_set_.x = y_;
    sorted_set_.lag = n;
    sorted_plan_ = std::make_unique<DimensionPlan>(*plan_);
    sorted_plan_->set = sorted_set_;
    sorted_plan_->kernel =
        plan_->path == KernelPath::avx2
            ? detail::pair_kernel_avx2(set_.norm, set_.dim, n)
            : detail::pair_kernel_portable(set_.norm, set_.dim);
  }

  // `wanted` chunks of nearly equal candidates: reference positions (a
  // cell with more candidates than a chunk is cut), and band rows.
  struct Chunk {
    std::int64_t pos_begin, pos_end, row_begin, row_end, pairs;
  };
  std::vector<Chunk> chunks(std::int64_t wanted) const {
    std::vector<Chunk> out;
    wanted = std::max<std::int64_t>(1, wanted);
    const std::int64_t cells = grid_.cells();
    // The position at which about `part` / wanted of the work is done,
    // taking the work of a cell as spread evenly over its vectors.
    const auto cut = [&](std::int64_t part) -> std::int64_t {
      if (part >= wanted) return set_.vectors;
      const double target = static_cast<double>(work_.back()) *
                            static_cast<double>(part) /
                            static_cast<double>(wanted);
      const auto after = std::upper_bound(work_.begin(), work_.end(),
                                          static_cast<std::int64_t>(target));
      const std::int64_t c =
          std::min<std::int64_t>(cells - 1, (after - work_.begin()) - 1);
      if (c < 0) return 0;
      const auto u = static_cast<std::size_t>(c);
      const double share =
          work_[u + 1] > work_[u]
              ? (target - static_cast<double>(work_[u])) /
                    static_cast<double>(work_[u + 1] - work_[u])
              : 0.0;
      const std::int64_t size = grid_.start[u + 1] - grid_.start[u];
      return grid_.start[u] +
             std::clamp<std::int64_t>(
                 static_cast<std::int64_t>(share * static_cast<double>(size)),
                 0, size);
    };
    std::int64_t begin = 0;
    for (std::int64_t k = 0; k < wanted; ++k) {
      Chunk chunk;
      chunk.pos_begin = begin;
      chunk.pos_end = std::max(begin, cut(k + 1));
      begin = chunk.pos_end;
      chunk.row_begin = set_.vectors * k / wanted;
      chunk.row_end = set_.vectors * (k + 1) / wanted;
      chunk.pairs =
          work_.back() / wanted +
          (set_.theiler == 0 ? 0
                             : band_pair_count(chunk.row_begin, chunk.row_end));
      out.push_back(chunk);
    }
    return out;
  }

  // The counts of a chunk's candidates, less those of its band rows
  // (pairs closer in time than the window, which the grid does not tell
  // apart), on the counters of one thread.
  struct Counters {
    explicit Counters(const Search& search)
        : candidates(*search.sorted_plan_), band(*search.plan_) {}
    detail::TileCounter candidates;
    detail::TileCounter band;
  };
  void count(const Chunk& chunk, Counters& counters) const {
    if (chunk.pos_begin < chunk.pos_end) {
      const auto cell_of = [&](std::int64_t pos) {
        return (std::upper_bound(grid_.start.begin(), grid_.start.end(), pos) -
                grid_.start.begin()) -
               1;
      };
      for_each_cell(
          grid_, cell_of(chunk.pos_begin), cell_of(chunk.pos_end - 1) + 1,
          [&](std::int64_t, const CellTiles& tiles) {
            for (std::int32_t t = 0; t < tiles.count; ++t) {
              counters.candidates.count(
                  tiles.tile[static_cast<std::size_t>(t)]);
            }
          },
          chunk.pos_begin, chunk.pos_end);
    }
    counters.band.count_band(chunk.row_begin, chunk.row_end, set_.theiler);
  }

 private:
  // The candidates of cells 0 .. c - 1, for c = 0 .. cells.
  std::vector<std::int64_t> cell_work(const Grid& grid) const {
    std::vector<std::int64_t> work;
    work.reserve(static_cast<std::size_t>(grid.cells()) + 1);
    work.push_back(0);
    for_each_cell(grid, 0, grid.cells(),
                  [&](std::int64_t, const CellTiles& tiles) {
                    std::int64_t pairs = 0;
                    for (std::int32_t t = 0; t < tiles.count; ++t) {
                      pairs += pair_count(
                          sorted_set_, tiles.tile[static_cast<std::size_t>(t)]);
                    }
                    work.push_back(work.back() + pairs);
                  });
    return work;
  }

  std::int64_t band_pair_count(std::int64_t first, std::int64_t last) const {
    // Rows p with min(W, vectors - 1 - p) partners closer than the window.
    std::int64_t pairs = 0;
    for (std::int64_t p = first; p < last; ++p) {
      pairs += std::min(set_.theiler, set_.vectors - 1 - p);
    }
    return pairs;
  }

  PairSet set_;
  std::unique_ptr<DimensionPlan> plan_;
  Grid grid_;
  std::vector<std::int64_t> work_;  // candidates of cells 0 .. c - 1
  std::int64_t band_pairs_ = 0;
  std::vector<double> y_;
  PairSet sorted_set_;
  std::unique_ptr<DimensionPlan> sorted_plan_;
};

// Levels from `below` on into `above`; the counts keep the rest.
BelowCounts fold(const PairSet& set, const Counts& counts, std::int32_t below) {
  BelowCounts out;
  std::int64_t counted = 0;
  for (std::int32_t l = 1; l < below && l <= kLevelCount; ++l) {
    const auto k = static_cast<std::size_t>(l - 1);
    out.counts[k] = counts[k];
    counted += counts[k];
  }
  out.above = pair_count(set) - counted;
  return out;
}

// The search for the set, or nothing where it does not apply or (with
// BelowPath::choose) would not be faster than every pair.
std::unique_ptr<Search> prepare(const PairSet& set, std::int32_t below,
                                const Options& options, int threads,
                                BelowPlan* estimate) {
  const std::int64_t pairs = pair_count(set);
  if (estimate) *estimate = BelowPlan{false, pairs, pairs};
  if (options.below_path == BelowPath::all_pairs || pairs == 0 ||
      below > kLevelCount) {
    return nullptr;
  }
  // Unbounded values may overflow, and every pair must then be looked at
  // for the error; the all-pairs path does that.
  if (!detail::bounded_series(set.x.data(), set.x.size())) return nullptr;
  std::unique_ptr<DimensionPlan> plan =
      detail::plan_dimension(set, kernel_options(options.path));
  if (!plan) return nullptr;
  const std::optional<double> radius = search_radius(*plan, below);
  if (!radius) return nullptr;
  auto search =
      std::make_unique<Search>(set, std::move(plan), *radius, threads);
  const auto candidates = static_cast<double>(search->candidates());
  const bool faster =
      kCandidateCost * candidates +
          kBuildCost * static_cast<double>(set.vectors) * set.dim <
      static_cast<double>(pairs);
  if (estimate) *estimate = BelowPlan{faster, search->candidates(), pairs};
  if (options.below_path == BelowPath::choose && !faster) return nullptr;
  return search;
}

int threads_for(std::int64_t work, int wanted) {
  return static_cast<int>(
      std::clamp<std::int64_t>(work / kPairsPerThread, 1, std::max(1, wanted)));
}

// counted - band for the levels below the bound.
Counts below_only(const Counts& candidates, const Counts& band,
                  std::int32_t below) {
  Counts out{};
  for (std::int32_t l = 1; l < below && l <= kLevelCount; ++l) {
    const auto k = static_cast<std::size_t>(l - 1);
    out[k] = candidates[k] - band[k];
  }
  return out;
}

// The preconditions of the three entries, checked in every build.
void check_below(const PairSet& set, std::int32_t below,
                 const Options& options) {
  check_pair_set(set);
  if (below < 1 || below > kLevelCount + 1) {
    throw ArgumentError("below " + std::to_string(below) + " outside 1 .. " +
                        std::to_string(kLevelCount + 1));
  }
  if (options.threads < 0 || options.threads > kMaxThreads) {
    throw ArgumentError("threads " + std::to_string(options.threads) +
                        " outside 0 .. " + std::to_string(kMaxThreads));
  }
}

}  // namespace

BelowPlan plan_below(const PairSet& set, std::int32_t below,
                     const Options& options) {
  check_below(set, below, options);
  BelowPlan estimate;
  Options choose = options;
  choose.below_path = BelowPath::choose;
  (void)prepare(set, below, choose, wanted_threads(options), &estimate);
  return estimate;
}

BelowCounts count_pairs_below(const PairSet& set, std::int32_t below,
                              const Options& options) {
  check_below(set, below, options);
  const int wanted = wanted_threads(options);
  const std::unique_ptr<Search> search =
      prepare(set, below, options, wanted, nullptr);
  if (!search) return fold(set, count_pairs(set, options), below);

  const std::int64_t total = search->candidates();
  const int threads = threads_for(total, wanted);
  search->sort_vectors(threads);
  const std::vector<Search::Chunk> chunks =
      search->chunks(threads == 1 ? 1 : threads * kChunksPerThread);
  struct Slot {
    Counts candidates{};
    Counts band{};
  };
  std::vector<Slot> slots(static_cast<std::size_t>(threads));
  std::atomic<std::size_t> next{0};
  std::atomic<std::int64_t> done{0};
  const auto report = [&] {
    if (options.progress) options.progress(done.load(), total);
  };
  // With bounded values and a positive scale nothing can fail.
  detail::run_on_threads(
      threads,
      [&](int slot) {
        Search::Counters counters(*search);
        auto last = std::chrono::steady_clock::now();
        for (std::size_t c; (c = next.fetch_add(1)) < chunks.size();) {
          search->count(chunks[c], counters);
          done.fetch_add(chunks[c].pairs);
          const auto now = std::chrono::steady_clock::now();
          if (slot == 0 && now - last >= kProgressInterval) {
            last = now;
            report();
          }
        }
        Slot& mine = slots[static_cast<std::size_t>(slot)];
        counters.candidates.add_to(mine.candidates);
        counters.band.add_to(mine.band);
      },
      report, kProgressInterval);
  Counts candidates{};
  Counts band{};
  for (const Slot& slot : slots) {
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      candidates[l] += slot.candidates[l];
      band[l] += slot.band[l];
    }
  }
  BelowCounts out = fold(set, below_only(candidates, band, below), below);
  out.searched = true;
  out.candidates = total;
  if (options.progress) options.progress(total, total);
  return out;
}

Counts count_part_below(const PairSet& set, std::int32_t below,
                        std::int64_t part, std::int64_t parts,
                        const Options& options) {
  check_below(set, below, options);
  if (parts < 1 || part < 0 || part >= parts) {
    throw ArgumentError("part " + std::to_string(part) + " of " +
                        std::to_string(parts) + ": outside 0 .. parts - 1");
  }
  // Every part makes the same choice: the estimate is exact and depends on
  // nothing but the set and the bound.
  const std::unique_ptr<Search> search =
      prepare(set, below, options, 1, nullptr);
  if (!search) {
    const std::vector<Tile> tiles = split_pairs(set, parts);
    if (part >= std::ssize(tiles)) return Counts{};
    return fold(set,
                count_tile(set, tiles[static_cast<std::size_t>(part)], options),
                below)
        .counts;
  }
  search->sort_vectors(1);
  const Search::Chunk chunk =
      search->chunks(parts)[static_cast<std::size_t>(part)];
  Search::Counters counters(*search);
  search->count(chunk, counters);
  Counts candidates{};
  Counts band{};
  counters.candidates.add_to(candidates);
  counters.band.add_to(band);
  return below_only(candidates, band, below);
}

}  // namespace engine
