// count_pairs_below: the pairs below a bound level, found with a grid of up
// to five projections of the vectors (cells a fraction of the search radius
// wide, a stencil cut to the ball), or in dimension one by a sweep over the
// sorted values. docs/kernel.md section 10 gives the argument that neither
// misses a pair below the bound; the levels come from the fast counter's
// plan, the same as count_pairs'.
#include "engine/detail/bounded.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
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

// Axes a grid is built on at most, and the cells per search radius tried
// along each axis: finer cells hold fewer pairs beyond the radius, but the
// stencil grows and the runs of partners get shorter.
constexpr std::int32_t kMaxAxes = 5;
constexpr std::array<std::int32_t, 6> kSubdivisions = {1, 2, 3, 4, 6, 8};
// Stencils of more key ranges than this are not tried.
constexpr std::int32_t kMaxRanges = 400;
// Cells per axis at most 2^20, and 2^60 keys in all: the rounding of a
// cell index then stays below 2^-30, far inside the margins (section 10).
constexpr int kMaxCellBits = 20;
constexpr int kMaxKeyBits = 60;
// Relative margins of the search radius over sqrt(sigma), of the cell
// width and of the stencil's tests: each far above the 2^-45 the roundings
// need.
constexpr double kMargin = 1.0 + 0x1p-20;
// The layouts are compared on about this many vectors spread over the set.
constexpr std::int64_t kSampleVectors = std::int64_t{1} << 13;
// Work per thread and chunks per thread, as in count_pairs.
constexpr std::int64_t kPairsPerThread = std::int64_t{1} << 18;
constexpr std::int64_t kChunksPerThread = 8;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// The cost of the search relative to the all-pairs counter, measured on
// the benchmark machine (docs/kernel.md section 10): a candidate pair costs
// about kCandidateCost, a run of partners of one vector kRunCost, in the
// layouts' comparison; building the grid kBuildCost pairs per vector
// component, and each trial of a layout kTrialCost per vector of the
// sample. The path's choice weighs the candidates and runs by
// kSearchShare + kSearchSharePerComponent m in dimension m besides: fitted
// to the measured times of both paths (bench/below_choice_bench.sh), since
// a candidate costs less than two all-pairs pairs in few dimensions and
// more as the components grow (the all-pairs counter shares its sums
// along diagonals, the candidates do not).
constexpr double kCandidateCost = 2.0;
constexpr double kRunCost = 16.0;
constexpr double kBuildCost = 40.0;
constexpr double kTrialCost = 20.0;  // per sampled vector and trial
constexpr double kSearchShare = 0.55;
constexpr double kSearchSharePerComponent = 0.03;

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

// What the axes of a grid are: the projections of the vector, less `centre`
// in every component, on the rows of `weight` (each about unit length).
struct Axes {
  std::int32_t count = 0;
  std::int32_t dim = 0;
  std::vector<double> weight;  // row a at a * dim
  double centre = 0.0;
  // Max norm: every axis difference of a pair below the bound is below the
  // radius; Euclidean: the sum of their squares is below lambda r^2.
  bool box = false;
  double lambda = 1.0;  // at least the largest eigenvalue of W W^T
  // At least |computed - exact| of the difference of an axis of two vectors.
  std::array<double, kMaxAxes> slack{};
};

// The value of axis a of vector i, in component order.
double project(const PairSet& set, const Axes& axes, std::int32_t a,
               std::int64_t i) {
  const double* w = axes.weight.data() + a * axes.dim;
  const double* v = set.x.data() + i;
  double sum = 0.0;
  for (std::int32_t k = 0; k < axes.dim; ++k) {
    sum += w[k] * (v[k * set.lag] - axes.centre);
  }
  return sum;
}

// The bounds of section 10 for the axes' rows: lambda by Gershgorin's
// theorem on the computed W W^T, and the slack of each axis from the
// dot product's rounding, gamma_(dim + 2) times sum |w_k| |x - centre|.
void bound_axes(double largest, Axes& axes) {
  const double u = 0x1p-53;
  const double n = axes.dim + 2;
  const double gamma = n * u / (1.0 - n * u);
  double lambda = 0.0;
  for (std::int32_t a = 0; a < axes.count; ++a) {
    const double* wa = axes.weight.data() + a * axes.dim;
    double l1 = 0.0;
    for (std::int32_t k = 0; k < axes.dim; ++k) l1 += std::fabs(wa[k]);
    axes.slack[static_cast<std::size_t>(a)] =
        (2.0 * gamma * l1 * largest + 0x1p-1000) * kMargin;
    double row = 0.0;
    for (std::int32_t b = 0; b < axes.count; ++b) {
      const double* wb = axes.weight.data() + b * axes.dim;
      double g = 0.0;
      for (std::int32_t k = 0; k < axes.dim; ++k) g += wa[k] * wb[k];
      row += std::fabs(g);
    }
    lambda = std::max(lambda, row);
  }
  // Each computed entry of W W^T is within gamma_32 < 2^-47 of its value
  // for rows of about unit length.
  axes.lambda = (lambda + axes.count * 0x1p-40) * kMargin;
}

// The eigenvectors of the symmetric n x n matrix `a` (row-major, changed),
// by cyclic Jacobi rotations: the columns of the result, ordered by
// descending eigenvalue. Only a heuristic for the axes: nothing of the
// argument depends on its accuracy.
std::vector<double> principal_directions(std::vector<double> a,
                                         std::int32_t n) {
  const auto at = [n](std::vector<double>& m, std::int32_t i,
                      std::int32_t j) -> double& {
    return m[static_cast<std::size_t>(i * n + j)];
  };
  std::vector<double> v(static_cast<std::size_t>(n * n), 0.0);
  for (std::int32_t i = 0; i < n; ++i) at(v, i, i) = 1.0;
  for (int sweep = 0; sweep < 64; ++sweep) {
    double off = 0.0;
    double diagonal = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      diagonal += at(a, i, i) * at(a, i, i);
      for (std::int32_t j = i + 1; j < n; ++j) off += at(a, i, j) * at(a, i, j);
    }
    if (!(off > 1e-30 * diagonal)) break;
    for (std::int32_t p = 0; p < n; ++p) {
      for (std::int32_t q = p + 1; q < n; ++q) {
        const double apq = at(a, p, q);
        if (apq == 0.0) continue;
        const double theta = (at(a, q, q) - at(a, p, p)) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                         (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::int32_t k = 0; k < n; ++k) {
          const double akp = at(a, k, p);
          const double akq = at(a, k, q);
          at(a, k, p) = c * akp - s * akq;
          at(a, k, q) = s * akp + c * akq;
        }
        for (std::int32_t k = 0; k < n; ++k) {
          const double apk = at(a, p, k);
          const double aqk = at(a, q, k);
          at(a, p, k) = c * apk - s * aqk;
          at(a, q, k) = s * apk + c * aqk;
        }
        for (std::int32_t k = 0; k < n; ++k) {
          const double vkp = at(v, k, p);
          const double vkq = at(v, k, q);
          at(v, k, p) = c * vkp - s * vkq;
          at(v, k, q) = s * vkp + c * vkq;
        }
      }
    }
  }
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t i, std::int32_t j) {
                     return at(a, i, i) > at(a, j, j);
                   });
  std::vector<double> out(static_cast<std::size_t>(n * n));
  for (std::int32_t c = 0; c < n; ++c) {
    for (std::int32_t k = 0; k < n; ++k) {
      out[static_cast<std::size_t>(c * n + k)] =
          at(v, k, order[static_cast<std::size_t>(c)]);
    }
  }
  return out;  // direction c at c * n
}

// Every `step`-th vector of the set: the sample the layouts are compared on.
std::int64_t sample_step(const PairSet& set) {
  return std::max<std::int64_t>(
      1, (set.vectors + kSampleVectors - 1) / kSampleVectors);
}

// The axes tried: the first components (a map's consecutive values pin
// its state), and for the Euclidean norm blocks of consecutive components
// and the principal directions of the vectors (the components of a finely
// sampled flow change little from one to the next: the mean and the slope
// of the vector spread the attractor out further than any one component
// does); for the max norm single components spread over the vector
// instead, since a projection only bounds the max norm by its row's sum.
std::vector<Axes> axes_choices(const PairSet& set) {
  const std::int32_t dim = set.dim;
  const std::int64_t values = set.vectors + (dim - 1) * set.lag;
  double mean = 0.0;
  for (std::int64_t i = 0; i < values; ++i) {
    mean += set.x[static_cast<std::size_t>(i)];
  }
  mean /= static_cast<double>(std::max<std::int64_t>(1, values));
  double largest = 0.0;
  for (std::int64_t i = 0; i < values; ++i) {
    largest =
        std::max(largest, std::fabs(set.x[static_cast<std::size_t>(i)] - mean));
  }
  std::vector<Axes> out;
  const auto add = [&](std::int32_t count, const auto& row) {
    Axes axes;
    axes.count = count;
    axes.dim = dim;
    axes.centre = mean;
    axes.box = set.norm == Norm::max;
    axes.weight.assign(static_cast<std::size_t>(count * dim), 0.0);
    for (std::int32_t a = 0; a < count; ++a)
      row(a, axes.weight.data() + a * dim);
    bound_axes(largest, axes);
    out.push_back(std::move(axes));
  };
  const std::int32_t most = std::min(dim, kMaxAxes);
  for (std::int32_t count = 1; count <= most; ++count) {
    add(count, [](std::int32_t a, double* w) { w[a] = 1.0; });
  }
  if (set.norm == Norm::max) {
    for (std::int32_t count = 2; count <= most; ++count) {
      if (count == dim) continue;  // the first components
      add(count, [&](std::int32_t a, double* w) {
        w[(a * (dim - 1) + (count - 1) / 2) / (count - 1)] = 1.0;
      });
    }
    return out;
  }
  if (dim == 1) return out;
  // Blocks of consecutive components, each summed (a delay vector cut
  // into pieces: for a long window, samples spread along the trajectory).
  for (std::int32_t count = 2; count <= most; ++count) {
    if (count == dim) continue;  // blocks of one: the first components
    add(count, [&](std::int32_t a, double* w) {
      const std::int32_t first = a * dim / count;
      const std::int32_t last = (a + 1) * dim / count;
      for (std::int32_t k = first; k < last; ++k) {
        w[k] = 1.0 / std::sqrt(static_cast<double>(last - first));
      }
    });
  }
  // The covariance of the sampled vectors, scaled to about 1.
  const std::int64_t step = sample_step(set);
  const double scale = largest > 0.0 ? 1.0 / largest : 1.0;
  std::vector<double> cov(static_cast<std::size_t>(dim * dim), 0.0);
  std::vector<double> v(static_cast<std::size_t>(dim));
  for (std::int64_t i = 0; i < set.vectors; i += step) {
    for (std::int32_t k = 0; k < dim; ++k) {
      v[static_cast<std::size_t>(k)] =
          (set.x[static_cast<std::size_t>(i + k * set.lag)] - mean) * scale;
    }
    for (std::int32_t j = 0; j < dim; ++j) {
      for (std::int32_t k = 0; k < dim; ++k) {
        cov[static_cast<std::size_t>(j * dim + k)] +=
            v[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(k)];
      }
    }
  }
  const std::vector<double> directions = principal_directions(cov, dim);
  for (std::int32_t count = 1; count <= most; ++count) {
    add(count, [&](std::int32_t a, double* w) {
      const double* d = directions.data() + a * dim;
      double norm = 0.0;
      for (std::int32_t k = 0; k < dim; ++k) norm += d[k] * d[k];
      norm = std::sqrt(norm);
      for (std::int32_t k = 0; k < dim; ++k) {
        w[k] = norm > 0.0 ? d[k] / norm : (k == a ? 1.0 : 0.0);
      }
    });
  }
  return out;
}

// The vectors in the order of their cells: key = sum of cell index times
// stride over the axes, each index reach .. side - 1 - reach (the cells
// within `reach` of either end stay empty, so that no stencil offset wraps
// into another row).
struct Grid {
  Axes axes;
  std::int32_t subdivisions = 1;
  std::array<double, kMaxAxes> low{};
  std::array<double, kMaxAxes> width{};
  std::array<std::int64_t, kMaxAxes> reach{};
  std::array<std::uint64_t, kMaxAxes> stride{};
  std::vector<std::uint64_t> key;   // of each occupied cell, ascending
  std::vector<std::int64_t> start;  // its first position; cells + 1 entries
  std::vector<std::int64_t> order;  // the vector at each position
  // The half stencil: key ranges [key + lo, key + hi] of the neighbours
  // that follow a cell, range 0 beginning at the cell itself.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> range;

  std::int64_t cells() const { return std::ssize(key); }
};

std::uint64_t cell_index(double v, double low, double width,
                         std::int64_t reach) {
  return static_cast<std::uint64_t>((v - low) / width) +
         static_cast<std::uint64_t>(reach);
}

// A lower bound of the exact difference of an axis between two vectors
// whose cells are `d` apart on it (section 10).
double gap(std::int64_t d, double width, double slack) {
  const auto far = static_cast<double>(d < 0 ? -d : d);
  if (far <= 1.0) return 0.0;
  return std::max(
      0.0, (far - 1.0 - 0x1p-20) * width * (1.0 - 0x1p-20) - slack * kMargin);
}

// The geometry of the grid (widths, reaches, strides, stencil) from the
// axes' ranges [low, high]; false when the stencil has too many ranges.
bool shape_grid(Grid& grid, const std::array<double, kMaxAxes>& high,
                double radius, std::array<std::uint64_t, kMaxAxes>& side) {
  const Axes& axes = grid.axes;
  const std::int32_t count = axes.count;
  const std::int32_t k = grid.subdivisions;
  const double max_cells =
      std::ldexp(1.0, std::min(kMaxCellBits, kMaxKeyBits / count)) -
      2.0 * (k + 2) - 2.0;
  // Euclidean: the squared gaps add up to below lambda r^2; max: each gap
  // is below r.
  const double ball = axes.lambda * radius * radius * kMargin;
  const double box = radius * kMargin;
  const double reach_radius =
      axes.box ? radius : std::sqrt(axes.lambda) * radius;
  const auto admits = [&](double squares, double largest_gap) {
    return axes.box ? largest_gap < box : squares < ball;
  };
  for (std::int32_t a = 0; a < count; ++a) {
    const auto i = static_cast<std::size_t>(a);
    grid.width[i] =
        std::max((reach_radius + axes.slack[i]) * (1.0 + 0x1p-18) / k,
                 (high[i] - grid.low[i]) / max_cells * kMargin);
    std::int64_t reach = 1;
    while (reach < 4 * k + 4) {
      const double g = gap(reach + 1, grid.width[i], axes.slack[i]);
      if (!admits(g * g, g)) break;
      ++reach;
    }
    grid.reach[i] = reach;
    side[i] = cell_index(high[i], grid.low[i], grid.width[i], reach) +
              static_cast<std::uint64_t>(reach) + 1;
  }
  const auto last = static_cast<std::size_t>(count - 1);
  grid.stride[last] = 1;
  for (std::int32_t a = count - 2; a >= 0; --a) {
    const auto i = static_cast<std::size_t>(a);
    grid.stride[i] = grid.stride[i + 1] * side[i + 1];
  }
  // The half stencil: for every offset d of the leading axes whose first
  // nonzero entry is positive (or d = 0), the offsets of the last axis
  // that the ball (or box) admits, as one range of consecutive keys.
  grid.range.clear();
  std::array<std::int64_t, kMaxAxes> d{};
  for (std::int32_t a = 0; a + 1 < count; ++a) {
    d[static_cast<std::size_t>(a)] = -grid.reach[static_cast<std::size_t>(a)];
  }
  for (;;) {
    double squares = 0.0;
    double largest_gap = 0.0;
    std::int64_t first_nonzero = 0;
    std::int64_t base = 0;
    for (std::int32_t a = 0; a + 1 < count; ++a) {
      const auto i = static_cast<std::size_t>(a);
      const double g = gap(d[i], grid.width[i], axes.slack[i]);
      squares += g * g;
      largest_gap = std::max(largest_gap, g);
      if (first_nonzero == 0) first_nonzero = d[i];
      base += d[i] * static_cast<std::int64_t>(grid.stride[i]);
    }
    if (first_nonzero >= 0 && admits(squares, largest_gap)) {
      std::int64_t e = 0;
      while (e < grid.reach[last]) {
        const double g = gap(e + 1, grid.width[last], axes.slack[last]);
        if (!admits(squares + g * g, std::max(largest_gap, g))) break;
        ++e;
      }
      const std::int64_t lo = first_nonzero == 0 ? 0 : base - e;
      grid.range.emplace_back(static_cast<std::uint64_t>(lo),
                              static_cast<std::uint64_t>(base + e));
      if (std::ssize(grid.range) > kMaxRanges) return false;
    }
    std::int32_t a = count - 2;
    for (; a >= 0; --a) {
      const auto i = static_cast<std::size_t>(a);
      if (++d[i] <= grid.reach[i]) break;
      d[i] = -grid.reach[i];
    }
    if (a < 0) break;
  }
  std::sort(grid.range.begin() + 1,
            grid.range.begin() + std::ssize(grid.range));
  return true;
}

// The grid of vectors 0, step, 2 step, ... of the set, or nothing when its
// stencil has too many ranges, or when the set's runs alone (one per
// vector and range) would cost more than `cost_bound`.
std::optional<Grid> build_grid(
    const PairSet& set, const Axes& axes, std::int32_t subdivisions,
    double radius, int threads, std::int64_t step,
    double cost_bound = std::numeric_limits<double>::infinity()) {
  Grid grid;
  grid.axes = axes;
  grid.subdivisions = subdivisions;
  const std::int32_t count = axes.count;
  const std::int64_t n = (set.vectors + step - 1) / step;
  constexpr std::int64_t kPiece = 1 << 14;
  const std::int64_t pieces = (n + kPiece - 1) / kPiece;
  const int workers = static_cast<int>(
      std::clamp<std::int64_t>(pieces, 1, std::max(1, threads)));
  // The ranges of the axes, per piece, then together.
  std::vector<std::array<double, 2 * kMaxAxes>> ranges(
      static_cast<std::size_t>(pieces));
  {
    std::atomic<std::int64_t> next{0};
    detail::run_on_threads(
        workers,
        [&](int) {
          for (std::int64_t p; (p = next.fetch_add(1)) < pieces;) {
            auto& r = ranges[static_cast<std::size_t>(p)];
            for (std::int32_t a = 0; a < count; ++a) {
              r[static_cast<std::size_t>(2 * a)] =
                  std::numeric_limits<double>::infinity();
              r[static_cast<std::size_t>(2 * a + 1)] =
                  -std::numeric_limits<double>::infinity();
            }
            const std::int64_t end = std::min(n, (p + 1) * kPiece);
            for (std::int64_t j = p * kPiece; j < end; ++j) {
              for (std::int32_t a = 0; a < count; ++a) {
                const double v = project(set, axes, a, j * step);
                auto& lo = r[static_cast<std::size_t>(2 * a)];
                auto& hi = r[static_cast<std::size_t>(2 * a + 1)];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
              }
            }
          }
        },
        nullptr, kProgressInterval);
  }
  std::array<double, kMaxAxes> high{};
  for (std::int32_t a = 0; a < count; ++a) {
    const auto i = static_cast<std::size_t>(a);
    grid.low[i] = std::numeric_limits<double>::infinity();
    high[i] = -std::numeric_limits<double>::infinity();
    for (const auto& r : ranges) {
      grid.low[i] = std::min(grid.low[i], r[2 * i]);
      high[i] = std::max(high[i], r[2 * i + 1]);
    }
  }
  std::array<std::uint64_t, kMaxAxes> side{};
  if (!shape_grid(grid, high, radius, side) ||
      kRunCost * static_cast<double>(set.vectors) *
              static_cast<double>(grid.range.size()) >
          cost_bound) {
    return std::nullopt;
  }

  // Keys, then a counting sort by the first index and a sort of each of
  // its slabs by key and vector, in parallel: the same order on any number
  // of threads.
  std::vector<std::uint64_t> keys(static_cast<std::size_t>(n));
  {
    std::atomic<std::int64_t> next{0};
    detail::run_on_threads(
        workers,
        [&](int) {
          for (std::int64_t p; (p = next.fetch_add(1)) < pieces;) {
            const std::int64_t end = std::min(n, (p + 1) * kPiece);
            for (std::int64_t j = p * kPiece; j < end; ++j) {
              std::uint64_t key = 0;
              for (std::int32_t a = 0; a < count; ++a) {
                const auto i = static_cast<std::size_t>(a);
                key += cell_index(project(set, axes, a, j * step), grid.low[i],
                                  grid.width[i], grid.reach[i]) *
                       grid.stride[i];
              }
              keys[static_cast<std::size_t>(j)] = key;
            }
          }
        },
        nullptr, kProgressInterval);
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
    for (std::int64_t j = 0; j < n; ++j) {
      const std::uint64_t key = keys[static_cast<std::size_t>(j)];
      sorted[static_cast<std::size_t>(next[key / s0]++)] = {key, j * step};
    }
  }
  std::vector<std::uint64_t>().swap(keys);
  std::atomic<std::size_t> next_slab{0};
  detail::run_on_threads(
      workers,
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
  std::vector<Tile> tile;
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
  const std::size_t ranges = grid.range.size();
  std::vector<std::int64_t> lo(ranges);
  std::vector<std::int64_t> hi(ranges);
  for (std::size_t k = 0; k < ranges; ++k) {
    const std::uint64_t key = keys[first];
    lo[k] =
        std::lower_bound(keys, keys + cells, key + grid.range[k].first) - keys;
    hi[k] =
        std::upper_bound(keys, keys + cells, key + grid.range[k].second) - keys;
  }
  CellTiles tiles;
  tiles.tile.resize(ranges);
  for (std::int64_t c = first; c < last; ++c) {
    const std::uint64_t key = keys[c];
    tiles.count = 0;
    const std::int64_t ref_begin =
        std::max(pos_begin, grid.start[static_cast<std::size_t>(c)]);
    const std::int64_t ref_end =
        std::min(pos_end, grid.start[static_cast<std::size_t>(c + 1)]);
    for (std::size_t k = 0; k < ranges; ++k) {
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

// The candidates and the runs of partners (a vector with one tile) of
// the cells 0 .. c - 1, for c = 0 .. cells.
struct CellWork {
  std::vector<std::int64_t> candidates;
  std::int64_t runs = 0;
};

CellWork cell_work(const Grid& grid, const PairSet& sorted_set) {
  CellWork work;
  work.candidates.reserve(static_cast<std::size_t>(grid.cells()) + 1);
  work.candidates.push_back(0);
  for_each_cell(
      grid, 0, grid.cells(), [&](std::int64_t c, const CellTiles& tiles) {
        std::int64_t pairs = 0;
        for (std::int32_t t = 0; t < tiles.count; ++t) {
          pairs +=
              pair_count(sorted_set, tiles.tile[static_cast<std::size_t>(t)]);
        }
        work.candidates.push_back(work.candidates.back() + pairs);
        work.runs +=
            tiles.count * (grid.start[static_cast<std::size_t>(c + 1)] -
                           grid.start[static_cast<std::size_t>(c)]);
      });
  return work;
}

// The cost of counting a grid's candidates, in pairs of the all-pairs
// counter.
double search_cost(double candidates, double runs) {
  return kCandidateCost * candidates + kRunCost * runs;
}

// Sorts the values in parallel: pieces sorted by threads, then merged in
// pairs. The result is the ascending order of the values whatever the
// threads (equal values are equal numbers; +0 and -0 may trade places,
// which changes no difference).
void sort_values(std::vector<double>& v, int threads) {
  const auto n = static_cast<std::int64_t>(v.size());
  std::int64_t parts = 1;
  while (parts < threads && n / (2 * parts) >= (std::int64_t{1} << 16)) {
    parts *= 2;
  }
  const auto bound = [&](std::int64_t k) { return n * k / parts; };
  std::atomic<std::int64_t> next{0};
  detail::run_on_threads(
      static_cast<int>(parts),
      [&](int) {
        for (std::int64_t k; (k = next.fetch_add(1)) < parts;) {
          std::sort(v.begin() + bound(k), v.begin() + bound(k + 1));
        }
      },
      nullptr, kProgressInterval);
  std::vector<double> merged(v.size());
  for (std::int64_t width = 1; width < parts; width *= 2) {
    const std::int64_t merges = parts / (2 * width);
    next = 0;
    detail::run_on_threads(
        static_cast<int>(merges),
        [&](int) {
          for (std::int64_t k; (k = next.fetch_add(1)) < merges;) {
            const std::int64_t a = bound(2 * k * width);
            const std::int64_t b = bound((2 * k + 1) * width);
            const std::int64_t c = bound((2 * k + 2) * width);
            std::merge(v.begin() + a, v.begin() + b, v.begin() + b,
                       v.begin() + c, merged.begin() + a);
          }
        },
        nullptr, kProgressInterval);
    v.swap(merged);
  }
}

// Dimension one by a sweep over the values in ascending order: for a
// reference position a, s' of (a, b) only grows with b > a and only falls
// as a grows, so the later positions of each side of each band form runs
// whose ends only move forward from one reference to the next
// (section 10). About two evaluations of s' per vector and band, instead
// of every candidate pair.
class LineSweep {
 public:
  // Nothing when the bands of the table lie too close together for the
  // runs to follow each other (never on a binary32 scale).
  static std::optional<LineSweep> make(const DimensionPlan& plan,
                                       std::int32_t below) {
    const detail::LevelTable& table = plan.table;
    LineSweep line;
    line.plan_ = &plan;
    line.below_ = below;
    while (line.bands_ < table.bands &&
           table.band_level[static_cast<std::size_t>(line.bands_)] < below) {
      ++line.bands_;
    }
    if (line.bands_ == 0) return std::nullopt;
    for (std::int32_t n = 0; n + 1 < table.bands; ++n) {
      const auto k = static_cast<std::size_t>(n);
      if (!(table.band_hi[k + 1] / table.band_factor * (1.0 - 0x1p-50) >
            table.band_hi[k])) {
        return std::nullopt;
      }
    }
    const std::int32_t last =
        table.band_level[static_cast<std::size_t>(line.bands_ - 1)];
    line.open_top_ = line.bands_ == table.bands && last + 1 < below;
    return line;
  }

  // The evaluations of s' of a sweep over every reference, at most.
  std::int64_t evaluations(std::int64_t vectors) const {
    return 4 * bands_ * vectors;
  }

  void sort(const PairSet& set, int threads) {
    values_.assign(set.x.begin(), set.x.begin() + set.vectors);
    sort_values(values_, threads);
    sorted_ = set;
    sorted_.x = values_;
    sorted_.lag = 1;
    sorted_.theiler = 0;
  }

  // Adds the levels below the bound of the pairs (a, b), begin <= a < end,
  // a < b, of sorted positions, and to `reached` the pairs it put below
  // the bound's band or tested against it (its candidates).
  void count(std::int64_t begin, std::int64_t end, Counts& counts,
             std::int64_t& reached) const {
    const std::int64_t n = std::ssize(values_);
    if (begin >= end) return;
    const double* v = values_.data();
    const detail::LevelTable& table = plan_->table;
    const double factor = table.band_factor;
    const auto eps = static_cast<double>(kDistanceEpsilon);
    const auto s = [v, eps](std::int64_t a, std::int64_t b) {
      const double d = v[b] - v[a];
      return d * d + eps;
    };
    // lo[k]: the first b whose s' is not below band k (fl(s' f) >= hi);
    // hi[k]: the first b whose s' is at or above it (s' >= hi).
    std::array<std::int64_t, kLevelCount> lo{};
    std::array<std::int64_t, kLevelCount> hi{};
    // The first b >= from at which `inside` (true, then false) fails.
    const auto first_not = [n](std::int64_t from, const auto& inside) {
      std::int64_t h = n;
      while (from < h) {
        const std::int64_t mid = from + (h - from) / 2;
        if (inside(mid)) {
          from = mid + 1;
        } else {
          h = mid;
        }
      }
      return from;
    };
    for (std::int32_t k = 0; k < bands_; ++k) {
      const auto i = static_cast<std::size_t>(k);
      const double top = table.band_hi[i];
      lo[i] = first_not(begin + 1, [&](std::int64_t b) {
        return s(begin, b) * factor < top;
      });
      hi[i] =
          first_not(lo[i], [&](std::int64_t b) { return s(begin, b) < top; });
    }
    for (std::int64_t a = begin; a < end; ++a) {
      std::int64_t previous = a + 1;
      for (std::int32_t k = 0; k < bands_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const double top = table.band_hi[i];
        std::int64_t x = std::max(lo[i], previous);
        while (x < n && s(a, x) * factor < top) ++x;
        lo[i] = x;
        std::int64_t y = std::max(hi[i], x);
        while (y < n && s(a, y) < top) ++y;
        hi[i] = y;
        counts[static_cast<std::size_t>(table.band_level[i] - 1)] +=
            x - previous;
        for (std::int64_t b = x; b < y; ++b) count_exactly(a, b, counts);
        previous = y;
      }
      if (open_top_) {
        counts[static_cast<std::size_t>(
            table.band_level[static_cast<std::size_t>(bands_ - 1)])] +=
            n - previous;
        previous = n;
      }
      reached += previous - (a + 1);
    }
  }

 private:
  void count_exactly(std::int64_t a, std::int64_t b, Counts& counts) const {
    const double dist = detail::exact_squared_distance(sorted_, a, b);
    const std::int32_t level = dist == 0.0
                                   ? plan_->steps.base_level
                                   : detail::exact_level(dist, plan_->log_zmax);
    if (level < below_) ++counts[static_cast<std::size_t>(level - 1)];
  }

  const DimensionPlan* plan_ = nullptr;
  std::int32_t below_ = 0;
  std::int32_t bands_ = 0;  // the bands of levels below the bound
  bool open_top_ = false;   // the level above the last band is counted too
  std::vector<double> values_;
  PairSet sorted_;
};

// The search of one dimension, ready to count.
// The layouts and cell sizes tried on a set, in a fixed order.
struct Trial {
  std::size_t axes;
  std::int32_t subdivisions;
  double cost = std::numeric_limits<double>::infinity();
};
std::vector<Trial> trial_list(std::size_t choices) {
  std::vector<Trial> trials;
  for (std::size_t a = 0; a < choices; ++a) {
    for (const std::int32_t k : kSubdivisions) trials.push_back({a, k});
  }
  return trials;
}

class Search {
 public:
  // `forced`: the trial to build (tests), or -1 for the cheapest.
  Search(const PairSet& set, std::unique_ptr<DimensionPlan> plan,
         std::int32_t below, double radius, int threads,
         std::int32_t forced = -1)
      : set_(set), plan_(std::move(plan)) {
    plan_->all_bounded = true;
    sorted_set_ = set;
    sorted_set_.theiler = 0;
    band_pairs_ = set.theiler == 0 ? 0 : band_pair_count(0, set.vectors);
    if (set.dim == 1 && forced < 0) line_ = LineSweep::make(*plan_, below);
    if (line_) {
      work_ = {0, line_->evaluations(set.vectors)};
      return;
    }
    const std::vector<Axes> choices = axes_choices(set);
    std::vector<Trial> trials = trial_list(choices.size());
    std::optional<Grid> grid;
    if (forced >= 0) {
      if (forced < std::ssize(trials)) {
        const Trial& trial = trials[static_cast<std::size_t>(forced)];
        grid = build_grid(set, choices[trial.axes], trial.subdivisions, radius,
                          threads, 1);
      }
      if (!grid) return;  // not usable
    } else {
      const std::size_t best = cheapest(set, choices, trials, radius, threads);
      grid = build_grid(set, choices[trials[best].axes],
                        trials[best].subdivisions, radius, threads, 1);
      if (!grid) {  // never: the one-cell stencil always fits
        grid = build_grid(set, choices[0], 1, radius, threads, 1);
      }
    }
    grid_ = std::move(*grid);
    CellWork work = cell_work(grid_, sorted_set_);
    work_ = std::move(work.candidates);
    runs_ = work.runs;
  }

  // False for a forced trial whose stencil is too large.
  bool usable() const { return !work_.empty(); }
  // The pairs the count will look at (the candidates of the cells and the
  // pairs within the window), or for the sweep its evaluations at most and
  // those pairs: what the threads share out and the progress counts.
  std::int64_t work() const { return work_.back() + band_pairs_; }
  bool sweeps() const { return line_.has_value(); }
  std::int64_t band_pairs() const { return band_pairs_; }
  std::int64_t runs() const { return runs_; }

  // Copies the vectors in the grid's order, component k of position j at
  // y[k * vectors + j]: a series of lag `vectors` for the kernel's rows.
  void sort_vectors(int threads) {
    if (line_) {
      line_->sort(set_, threads);
      sorted_plan_ = std::make_unique<DimensionPlan>(*plan_);
      return;
    }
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
      if (line_) return set_.vectors * part / wanted;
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
    Counts line{};                     // of the sweep
    std::int64_t line_candidates = 0;  // of the sweep
    // The candidates' counts so far added to `counts`.
    void add_to(Counts& counts) {
      candidates.add_to(counts);
      for (std::size_t l = 0; l < kLevelCount; ++l) {
        counts[l] += line[l];
        line[l] = 0;
      }
    }
  };
  void count(const Chunk& chunk, Counters& counters) const {
    if (line_) {
      line_->count(chunk.pos_begin, chunk.pos_end, counters.line,
                   counters.line_candidates);
    } else if (chunk.pos_begin < chunk.pos_end) {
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
  // Every layout and cell size on a sample of the vectors: the index of
  // the cheapest. The estimate only decides the speed.
  std::size_t cheapest(const PairSet& set, const std::vector<Axes>& choices,
                       std::vector<Trial>& trials, double radius,
                       int threads) const {
    const std::int64_t step = sample_step(set);
    const std::int64_t sampled = (set.vectors + step - 1) / step;
    PairSet sample_set = sorted_set_;
    sample_set.vectors = sampled;
    const double scale =
        static_cast<double>(pair_count(sorted_set_)) /
        static_cast<double>(std::max<std::int64_t>(1, pair_count(sample_set)));
    // A trial whose runs alone cost more than one already tried cannot be
    // the cheapest: it is not built (which ones depends on the threads'
    // timing, the cheapest does not).
    std::mutex mutex;
    double cheapest_cost = std::numeric_limits<double>::infinity();
    std::atomic<std::size_t> next{0};
    detail::run_on_threads(
        std::clamp(static_cast<int>(trials.size()), 1, std::max(1, threads)),
        [&](int) {
          for (std::size_t t; (t = next.fetch_add(1)) < trials.size();) {
            Trial& trial = trials[t];
            double bound = 0.0;
            {
              const std::lock_guard<std::mutex> lock(mutex);
              bound = cheapest_cost;
            }
            const std::optional<Grid> grid =
                build_grid(set, choices[trial.axes], trial.subdivisions, radius,
                           1, step, bound);
            if (!grid) continue;
            const CellWork work = cell_work(*grid, sample_set);
            // Runs: at most one per vector and range.
            trial.cost =
                search_cost(static_cast<double>(work.candidates.back()) * scale,
                            static_cast<double>(set.vectors) *
                                static_cast<double>(grid->range.size()));
            const std::lock_guard<std::mutex> lock(mutex);
            cheapest_cost = std::min(cheapest_cost, trial.cost);
          }
        },
        nullptr, kProgressInterval);
    std::size_t best = 0;
    for (std::size_t t = 1; t < trials.size(); ++t) {
      if (trials[t].cost < trials[best].cost) best = t;
    }
    return best;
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
  std::int64_t runs_ = 0;
  std::int64_t band_pairs_ = 0;
  std::vector<double> y_;
  PairSet sorted_set_;
  std::unique_ptr<DimensionPlan> sorted_plan_;
  std::optional<LineSweep> line_;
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
// BelowPath::choose) would not be faster than every pair. `cost`, if set,
// gets the terms of the estimate (nothing where the search does not apply
// or its building alone costs every pair).
std::unique_ptr<Search> prepare(
    const PairSet& set, std::int32_t below, const Options& options, int threads,
    BelowPlan* estimate, std::optional<detail::BelowCost>* cost = nullptr) {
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
  // Building: the sorted copy and the grid, and the trials of the layouts
  // on the sample; where that alone costs every pair, there is no search.
  const double sampled = static_cast<double>(
      (set.vectors + sample_step(set) - 1) / sample_step(set));
  const double trials = static_cast<double>(kSubdivisions.size()) * 3.0 *
                        std::min(set.dim, kMaxAxes);
  const double build = kBuildCost * static_cast<double>(set.vectors) * set.dim +
                       kTrialCost * trials * sampled;
  if (options.below_path == BelowPath::choose &&
      !(build < static_cast<double>(pairs))) {
    return nullptr;
  }
  auto search =
      std::make_unique<Search>(set, std::move(plan), below, *radius, threads);
  const double total = (kSearchShare + kSearchSharePerComponent * set.dim) *
                           search_cost(static_cast<double>(search->work()),
                                       static_cast<double>(search->runs())) +
                       build;
  const bool faster = total < static_cast<double>(pairs);
  if (estimate) *estimate = BelowPlan{faster, search->work(), pairs};
  if (cost) {
    *cost = detail::BelowCost{search->work(), search->runs(), build, total,
                              search->sweeps()};
  }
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

// The count through a search, on up to `wanted` threads.
BelowCounts count_searched(const PairSet& set, std::int32_t below,
                           Search& search_ref, int wanted,
                           const Options& options) {
  Search* search = &search_ref;
  const std::int64_t total = search->work();
  const int threads = threads_for(total, wanted);
  search->sort_vectors(threads);
  const std::vector<Search::Chunk> chunks =
      search->chunks(threads == 1 ? 1 : threads * kChunksPerThread);
  struct Slot {
    Counts candidates{};
    Counts band{};
    std::int64_t line_candidates = 0;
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
        counters.add_to(mine.candidates);
        counters.band.add_to(mine.band);
        mine.line_candidates = counters.line_candidates;
      },
      report, kProgressInterval);
  Counts candidates{};
  Counts band{};
  std::int64_t line_candidates = 0;
  for (const Slot& slot : slots) {
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      candidates[l] += slot.candidates[l];
      band[l] += slot.band[l];
    }
    line_candidates += slot.line_candidates;
  }
  BelowCounts out = fold(set, below_only(candidates, band, below), below);
  out.searched = true;
  // The sweep's evaluations are its work, not its candidates: those are
  // the pairs it reached, as the cells' pairs are the grid's.
  out.candidates =
      search->sweeps() ? line_candidates + search->band_pairs() : total;
  if (options.progress) options.progress(total, total);
  return out;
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
  return count_searched(set, below, *search, wanted, options);
}

namespace detail {

std::optional<BelowCost> below_cost(const PairSet& set, std::int32_t below,
                                    int threads) {
  Options options;
  options.threads = threads;
  options.below_path = BelowPath::search;
  check_below(set, below, options);
  std::optional<BelowCost> cost;
  (void)prepare(set, below, options, wanted_threads(options), nullptr, &cost);
  return cost;
}

std::int32_t below_trials(const PairSet& set) {
  check_pair_set(set);
  return static_cast<std::int32_t>(axes_choices(set).size() *
                                   kSubdivisions.size());
}

std::optional<BelowCounts> count_below_with_trial(const PairSet& set,
                                                  std::int32_t below,
                                                  std::int32_t trial,
                                                  int threads) {
  Options options;
  options.threads = threads;
  check_below(set, below, options);
  if (pair_count(set) == 0 || below > kLevelCount ||
      !bounded_series(set.x.data(), set.x.size())) {
    return std::nullopt;
  }
  std::unique_ptr<DimensionPlan> plan =
      plan_dimension(set, kernel_options(options.path));
  if (!plan) return std::nullopt;
  const std::optional<double> radius = search_radius(*plan, below);
  if (!radius) return std::nullopt;
  Search search(set, std::move(plan), below, *radius, threads, trial);
  if (!search.usable()) return std::nullopt;
  return count_searched(set, below, search, threads, options);
}

}  // namespace detail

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
    // split_pairs gives about `parts` tiles, a few more where the last rows
    // hold few pairs: part k counts tiles k, k + parts, ...
    const std::vector<Tile> tiles = split_pairs(set, parts);
    Counts counts{};
    for (std::int64_t t = part; t < std::ssize(tiles); t += parts) {
      const Counts tile =
          count_tile(set, tiles[static_cast<std::size_t>(t)], options);
      for (std::size_t l = 0; l < kLevelCount; ++l) counts[l] += tile[l];
    }
    return fold(set, counts, below).counts;
  }
  search->sort_vectors(1);
  const Search::Chunk chunk =
      search->chunks(parts)[static_cast<std::size_t>(part)];
  Search::Counters counters(*search);
  search->count(chunk, counters);
  Counts candidates{};
  Counts band{};
  counters.add_to(candidates);
  counters.band.add_to(band);
  return below_only(candidates, band, below);
}

}  // namespace engine
