#include "analysis/pair_histogram.h"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "analysis/detail/pair_histogram_exact.h"
#include "analysis/detail/pair_histogram_kernel.h"

namespace analysis {

namespace detail {

std::int32_t pass_count(std::int32_t a, std::int32_t b, std::int32_t s) {
  assert(s >= 1);
  // Two's complement wrap-around, as the 32-bit loop counter would do.
  const auto span = static_cast<std::int32_t>(static_cast<std::uint32_t>(b) -
                                              static_cast<std::uint32_t>(a) +
                                              static_cast<std::uint32_t>(s));
  return span / s;
}

double exact_squared_distance(std::span<const double, kMaxValues> x,
                              std::int32_t lag, std::int32_t dim,
                              std::int32_t i, std::int32_t j) {
  double dist = 0.0;
  for (std::int32_t k = 0; k < dim; ++k) {
    const std::int32_t offset = k * lag;
    assert(i + offset >= 1 && j + offset <= kMaxValues);
    const long double e =
        static_cast<long double>(x[static_cast<std::size_t>(j + offset - 1)]) -
        static_cast<long double>(x[static_cast<std::size_t>(i + offset - 1)]);
    dist = static_cast<double>(static_cast<long double>(dist) + e * e);
    if (!std::isfinite(dist)) throw MathError(MathError::Kind::overflow);
  }
  return dist;
}

std::int32_t exact_level(double dist, long double log_zmax, double bin_width) {
  constexpr std::int32_t kMiddleLevel = 75;
  const long double s = static_cast<long double>(dist) + kDistanceEpsilon;
  const long double t = logl(s) - log_zmax;
  const long double r = t / static_cast<long double>(bin_width) - 0.5L;
  // Far outside the grid the clamp decides; this also keeps the conversion
  // to an integer within range.
  if (r >= static_cast<long double>(kLevelCount)) return kLevelCount;
  if (r <= -static_cast<long double>(kLevelCount)) return 1;
  const std::int32_t level = static_cast<std::int32_t>(r) + kMiddleLevel;
  if (level < 1) return 1;
  if (level > kLevelCount) return kLevelCount;
  return level;
}

}  // namespace detail

namespace {

void check_preconditions(std::int32_t lag, std::int32_t dim) {
  assert(lag >= 0 && dim >= 1 && dim <= kMaxDim);
  assert(static_cast<std::int64_t>(dim) * lag <= INT32_MAX);
  static_cast<void>(lag);
  static_cast<void>(dim);
}

void add_one(float& count) {
  count = static_cast<float>(static_cast<long double>(count) + 1.0L);
}

}  // namespace

LevelGrid build_levels() {
  LevelGrid grid{};
  grid.ratio = static_cast<float>(
      powl(static_cast<long double>(2.0f), static_cast<long double>(-0.125f)));
  const auto ratio = static_cast<long double>(grid.ratio);
  grid.levels[kLevelCount - 1] = 8.0;
  for (std::size_t k = kLevelCount - 1; k > 0; --k) {
    grid.levels[k - 1] =
        static_cast<double>(static_cast<long double>(grid.levels[k]) * ratio);
  }
  grid.bin_width =
      static_cast<double>(fabsl(logl(ratio)) * static_cast<long double>(2.0f));
  return grid;
}

ZmaxResult find_zmax(std::span<const double, kMaxValues> x, std::int32_t np,
                     std::int32_t lag,
                     std::span<const std::int32_t, kMaxDim> istp_table,
                     std::int32_t dim) {
  check_preconditions(lag, dim);
  assert(np >= 0 && np <= kMaxValues);
  ZmaxResult result{};
  result.nj = np - dim * lag;
  result.istp = istp_table[static_cast<std::size_t>(dim - 1)];
  result.zmax = 0.0;
  const std::int32_t passes = detail::pass_count(1, result.nj - 1, result.istp);
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    const std::int32_t i = 1 + pass * result.istp;
    float z = 0.0f;
    for (std::int32_t k = 0; k < dim; ++k) {
      const auto v = static_cast<long double>(
          x[static_cast<std::size_t>(i + k * lag - 1)]);
      z = static_cast<float>(static_cast<long double>(z) + v * v);
      if (!std::isfinite(z)) throw MathError(MathError::Kind::overflow);
    }
    if (z > result.zmax) result.zmax = z;
  }
  return result;
}

void count_pairs_reference(const PairInput& input,
                           std::span<double, kMaxValues> dist,
                           std::span<float, kLevelCount> ceps_row) {
  check_preconditions(input.lag, input.dim);
  const std::int32_t istp = input.istp;
  // ln(zmax) is taken where the first pair needs it, after the first
  // reference vector's distances: an overflow among those wins.
  bool have_log_zmax = false;
  long double log_zmax = 0.0L;
  const std::int32_t passes = detail::pass_count(1, input.nj - 1, istp);
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    const std::int32_t i = 1 + pass * istp;
    const std::int32_t partners = detail::pass_count(i + istp, input.nj, istp);
    for (std::int32_t q = 0; q < partners; ++q) {
      const std::int32_t j = i + istp + q * istp;
      dist[static_cast<std::size_t>(j - 1)] =
          detail::exact_squared_distance(input.x, input.lag, input.dim, i, j);
    }
    for (std::int32_t q = 0; q < partners; ++q) {
      const std::int32_t j = i + istp + q * istp;
      if (!have_log_zmax) {
        if (input.zmax == 0.0) throw MathError(MathError::Kind::log_of_zero);
        log_zmax = logl(static_cast<long double>(input.zmax));
        have_log_zmax = true;
      }
      const std::int32_t level = detail::exact_level(
          dist[static_cast<std::size_t>(j - 1)], log_zmax, input.bin_width);
      add_one(ceps_row[static_cast<std::size_t>(level - 1)]);
    }
  }
}

void count_pairs(const PairInput& input, std::span<double, kMaxValues> dist,
                 std::span<float, kLevelCount> ceps_row) {
  detail::count_pairs_fast(input, dist, ceps_row, {});
}

}  // namespace analysis
