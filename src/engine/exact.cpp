// The prescribed arithmetic: distances, levels, the scale and the reference
// counter. Every expression in the 80-bit extended format, rounded to
// binary32 or binary64 only where it is stored.
#include "engine/detail/exact.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/checked.h"

namespace engine {

using extended::Extended;

MathError::MathError(Kind kind)
    : std::runtime_error(kind == Kind::log_of_zero ? "log of zero"
                                                   : "overflow"),
      kind_(kind) {}

namespace detail {

void check_dimension(std::int64_t dim) {
  if (dim < 1 || dim > kMaxDim) {
    throw ArgumentError("dimension " + std::to_string(dim) + " outside 1 .. " +
                        std::to_string(kMaxDim));
  }
}

void check_vectors(std::size_t size, std::int64_t lag, std::int64_t dim,
                   std::int64_t vectors) {
  check_dimension(dim);
  if (lag < 0) throw ArgumentError("lag " + std::to_string(lag) + " below 0");
  if (vectors < 0 || vectors > kMaxVectors) {
    throw ArgumentError(std::to_string(vectors) + " vectors, outside 0 .. " +
                        std::to_string(kMaxVectors));
  }
  if (vectors == 0) return;
  // The last component of the last vector; lag may be near 2^63.
  const std::optional<std::int64_t> span = checked_mul(dim - 1, lag);
  const std::optional<std::int64_t> last =
      span ? checked_add(vectors - 1, *span) : std::nullopt;
  if (!last || static_cast<std::uint64_t>(*last) >= size) {
    throw ArgumentError(std::to_string(vectors) + " vectors of dimension " +
                        std::to_string(dim) + " at lag " + std::to_string(lag) +
                        " need more than the " + std::to_string(size) +
                        " values of the series");
  }
}

double exact_squared_distance(const PairSet& set, std::int64_t i,
                              std::int64_t j) {
  double dist = 0.0;
  for (std::int32_t k = 0; k < set.dim; ++k) {
    const std::int64_t offset = k * set.lag;
    assert(i + offset >= 0 && j + offset < std::ssize(set.x));
    const Extended e = Extended(set.x[static_cast<std::size_t>(j + offset)]) -
                       Extended(set.x[static_cast<std::size_t>(i + offset)]);
    if (set.norm == Norm::euclidean) {
      dist = (Extended(dist) + e * e).to_double();
      if (!std::isfinite(dist)) throw MathError(MathError::Kind::overflow);
    } else {
      const double square = (e * e).to_double();
      if (!std::isfinite(square)) throw MathError(MathError::Kind::overflow);
      dist = std::max(dist, square);
    }
  }
  return dist;
}

std::int32_t exact_level(double dist, Extended log_zmax) {
  const Extended s = Extended(dist) + Extended(kDistanceEpsilon);
  const Extended t = log(s) - log_zmax;
  const Extended r = t / Extended(kBinWidth) - Extended(0.5);
  // Far outside the grid the clamp decides; this also keeps the conversion
  // to an integer within range (and sends NaN, which a negative zmax would
  // give, to level 1).
  if (r >= Extended(kLevelCount)) return kLevelCount;
  if (!(r > -Extended(kLevelCount))) return 1;
  const std::int32_t level = r.to_int32() + kMiddleLevel;
  return std::clamp(level, std::int32_t{1}, kLevelCount);
}

ClippedTile clip(const PairSet& set, const Tile& tile) {
  const std::int64_t vectors = std::max<std::int64_t>(set.vectors, 0);
  ClippedTile c;
  c.theiler = set.theiler;
  c.ref_begin = std::clamp<std::int64_t>(tile.ref_begin, 0, vectors);
  c.ref_end = std::clamp<std::int64_t>(tile.ref_end, c.ref_begin, vectors);
  c.partner_begin = std::clamp<std::int64_t>(tile.partner_begin, 0, vectors);
  c.partner_end =
      std::clamp<std::int64_t>(tile.partner_end, c.partner_begin, vectors);
  // Reference vectors without a partner are dropped from both ends.
  c.ref_end = std::min(c.ref_end, c.partner_end - c.theiler - 1);
  c.ref_end = std::max(c.ref_end, c.ref_begin);
  return c;
}

void count_tile_reference(const PairSet& set, const Tile& tile,
                          std::vector<double>& dist, Counts& counts) {
  const ClippedTile c = clip(set, tile);
  // ln(zmax) is taken where the first pair needs it, after the first
  // reference vector's distances: an overflow among those wins.
  bool have_log = false;
  Extended log_zmax;
  for (std::int64_t i = c.ref_begin; i < c.ref_end; ++i) {
    const std::int64_t first = c.first(i);
    if (first >= c.partner_end) continue;
    dist.resize(static_cast<std::size_t>(c.partner_end - first));
    for (std::int64_t j = first; j < c.partner_end; ++j) {
      dist[static_cast<std::size_t>(j - first)] =
          exact_squared_distance(set, i, j);
    }
    if (!have_log) {
      if (set.zmax == 0.0) throw MathError(MathError::Kind::log_of_zero);
      log_zmax = log(Extended(set.zmax));
      have_log = true;
    }
    for (const double d : dist) {
      ++counts[static_cast<std::size_t>(exact_level(d, log_zmax) - 1)];
    }
  }
}

}  // namespace detail

void check_pair_set(const PairSet& set) {
  detail::check_vectors(set.x.size(), set.lag, set.dim, set.vectors);
  if (set.theiler < 0) {
    throw ArgumentError("window " + std::to_string(set.theiler) + " below 0");
  }
}

std::int64_t pair_count(const PairSet& set, const Tile& tile) {
  const detail::ClippedTile c = detail::clip(set, tile);
  // Rows with first(i) = partner_begin, then rows whose partners start at
  // i + theiler + 1: an arithmetic series.
  std::int64_t total = 0;
  const std::int64_t split =
      std::clamp(c.partner_begin - c.theiler, c.ref_begin, c.ref_end);
  total += (split - c.ref_begin) * (c.partner_end - c.partner_begin);
  const std::int64_t rows = c.ref_end - split;
  if (rows > 0) {
    const std::int64_t longest = c.partner_end - (split + c.theiler + 1);
    total += rows * longest - rows * (rows - 1) / 2;
  }
  return total;
}

std::int64_t pair_count(const PairSet& set) {
  const std::int64_t n = set.vectors - set.theiler - 1;
  return n > 0 ? n * (n + 1) / 2 : 0;
}

Halves halves(const PairSet& set) {
  const std::int64_t split = set.vectors / 2;
  Halves out{set, set};
  out.first.vectors = split;
  out.second.x = set.x.subspan(static_cast<std::size_t>(split));
  out.second.vectors = set.vectors - split;
  return out;
}

double find_zmax(std::span<const double> x, std::int64_t lag, std::int32_t dim,
                 std::int64_t scanned) {
  detail::check_vectors(x.size(), lag, dim, std::max<std::int64_t>(scanned, 0));
  double zmax = 0.0;
  for (std::int64_t i = 0; i < scanned; ++i) {
    float z = 0.0f;
    for (std::int32_t k = 0; k < dim; ++k) {
      const Extended v(x[static_cast<std::size_t>(i + k * lag)]);
      z = (Extended(z) + v * v).to_float();
      if (!std::isfinite(z)) throw MathError(MathError::Kind::overflow);
    }
    if (z > zmax) zmax = z;
  }
  return zmax;
}

namespace {

// Vectors of the scale scan per piece for the threads: about 30 us each
// in ten dimensions, a few times what waking a thread costs.
constexpr std::int64_t kScaleVectorsPerPiece = 512;

// find_zmax_dims over vectors begin .. end - 1: each dimension's largest
// squared norm of the vectors it scans there, or failed.
void scan_vectors(std::span<const double> x, std::int64_t lag,
                  std::int32_t dim1, std::span<const std::int64_t> scanned,
                  std::int64_t begin, std::int64_t end,
                  std::vector<double>& zmax, std::vector<char>& failed) {
  const std::size_t dims = scanned.size();
  for (std::int64_t i = begin; i < end; ++i) {
    // Vector i counts in the dimensions that scan it; its components are
    // summed up to the highest of them.
    std::int64_t top = 0;
    for (std::size_t d = 0; d < dims; ++d) {
      if (scanned[d] > i) top = dim1 + static_cast<std::int64_t>(d);
    }
    float z = 0.0f;
    for (std::int64_t k = 0; k < top; ++k) {
      const Extended v(x[static_cast<std::size_t>(i + k * lag)]);
      z = (Extended(z) + v * v).to_float();
      if (k + 1 < dim1) continue;
      const auto d = static_cast<std::size_t>(k + 1 - dim1);  // z's dimension
      if (scanned[d] <= i) continue;
      // A sum that is not finite stays so: every dimension from here on
      // that scans the vector fails, as find_zmax does.
      if (!std::isfinite(z)) {
        failed[d] = 1;
      } else if (z > zmax[d]) {
        zmax[d] = z;
      }
    }
  }
}

}  // namespace

std::vector<std::optional<double>> find_zmax_dims(
    std::span<const double> x, std::int64_t lag, std::int32_t dim1,
    std::span<const std::int64_t> scanned) {
  const std::size_t dims = scanned.size();
  std::int64_t longest = 0;
  for (std::size_t d = 0; d < dims; ++d) {
    detail::check_vectors(x.size(), lag, dim1 + static_cast<std::int64_t>(d),
                          std::max<std::int64_t>(scanned[d], 0));
    longest = std::max(longest, scanned[d]);
  }
  // The largest of several pieces' largest is the largest, and a failure
  // in any piece fails the dimension: the pieces may go to the counting
  // threads.
  struct Piece {
    std::vector<double> zmax;
    std::vector<char> failed;
  };
  const std::int64_t pieces =
      std::max<std::int64_t>(1, longest / kScaleVectorsPerPiece);
  std::vector<Piece> piece(
      static_cast<std::size_t>(pieces),
      Piece{std::vector<double>(dims, 0.0), std::vector<char>(dims, 0)});
  const auto scan = [&](std::int64_t first_piece, std::int64_t end_piece) {
    for (std::int64_t k = first_piece; k < end_piece; ++k) {
      scan_vectors(x, lag, dim1, scanned, longest * k / pieces,
                   longest * (k + 1) / pieces,
                   piece[static_cast<std::size_t>(k)].zmax,
                   piece[static_cast<std::size_t>(k)].failed);
    }
  };
  if (pieces > 1) {
    parallel_for(pieces, 1, scan);
  } else {
    scan(0, 1);
  }
  std::vector<std::optional<double>> out(dims);
  for (std::size_t d = 0; d < dims; ++d) {
    double largest = 0.0;
    bool failed = false;
    for (const Piece& p : piece) {
      failed = failed || p.failed[d] != 0;
      largest = std::max(largest, p.zmax[d]);
    }
    if (!failed) out[d] = largest;
  }
  return out;
}

std::array<double, kLevelCount> level_upper_edges() {
  std::array<double, kLevelCount> edges{};
  for (std::int32_t l = 1; l <= kLevelCount; ++l) {
    edges[static_cast<std::size_t>(l - 1)] =
        l == kLevelCount ? INFINITY : std::exp(boundary_log_r(l));
  }
  return edges;
}

std::array<double, kLevelCount> corrsum_levels(float ratio) {
  std::array<double, kLevelCount> levels{};
  const Extended r(ratio);
  levels[kLevelCount - 1] = 8.0;
  for (std::size_t k = kLevelCount - 1; k > 0; --k) {
    levels[k - 1] = (Extended(levels[k]) * r).to_double();
  }
  return levels;
}

std::int32_t level_below_ratio(double ratio) {
  const auto edges = level_upper_edges();
  for (std::int32_t level = 2; level <= kLevelCount; ++level) {
    if (edges[static_cast<std::size_t>(level - 2)] >= ratio) return level;
  }
  return kLevelCount + 1;
}

}  // namespace engine
