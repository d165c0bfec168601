#include "surrogates/rank_test.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>

namespace surrogates {

namespace {

// p for a rank among count + 1 values.
double p_value(Side side, std::int64_t rank, std::int64_t count) {
  const double factor = side == Side::two_sided ? 2.0 : 1.0;
  return std::min(
      1.0, factor * static_cast<double>(rank) / static_cast<double>(count + 1));
}

}  // namespace

std::string_view side_name(Side side) {
  switch (side) {
    case Side::lower:
      return "lower";
    case Side::upper:
      return "upper";
    case Side::two_sided:
      return "two-sided";
  }
  return "";
}

std::optional<Side> parse_side(std::string_view name) {
  for (const Side s : {Side::lower, Side::upper, Side::two_sided}) {
    if (side_name(s) == name) return s;
  }
  return std::nullopt;
}

RankTest rank_test(double data, std::span<const double> surrogates, Side side,
                   double alpha) {
  assert(alpha > 0.0 && alpha < 1.0);
  if (std::isnan(data)) {
    throw std::invalid_argument("the data's statistic is undefined");
  }
  RankTest test;
  test.side = side;
  test.alpha = alpha;
  test.count = static_cast<std::int64_t>(surrogates.size());
  std::int64_t lower = 1, upper = 1;
  for (const double s : surrogates) {
    if (std::isnan(s)) ++test.undefined;
    // NaN compares false both ways: a tie on either side.
    if (!(s > data)) ++lower;
    if (!(s < data)) ++upper;
  }
  switch (side) {
    case Side::lower:
      test.rank = lower;
      break;
    case Side::upper:
      test.rank = upper;
      break;
    case Side::two_sided:
      test.rank = std::min(lower, upper);
      break;
  }
  test.p = p_value(side, test.rank, test.count);
  test.rejected = test.p <= alpha;
  return test;
}

std::int64_t minimum_surrogates(Side side, double alpha) {
  assert(alpha > 0.0 && alpha < 1.0);
  // The p of rank 1 falls with K; step from an estimate to the exact edge
  // under the same rounding as rank_test.
  const double factor = side == Side::two_sided ? 2.0 : 1.0;
  auto count = static_cast<std::int64_t>(std::ceil(factor / alpha)) - 1;
  count = std::max<std::int64_t>(count, 0);
  while (p_value(side, 1, count) > alpha) ++count;
  while (count > 0 && p_value(side, 1, count - 1) <= alpha) --count;
  return count;
}

}  // namespace surrogates
