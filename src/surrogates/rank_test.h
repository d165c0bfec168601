// The rank test of a statistic against its values on K surrogates.
//
// Under the null hypothesis the data and its K surrogates are exchangeable,
// so the data's rank among the K + 1 values is uniform on 1 .. K + 1 and
// P(rank <= r) = r / (K + 1): that is the p-value.
//
//   lower      rank = 1 + #{surrogates not above the data}: 1 when the data
//              is below every surrogate (determinism lowers the dimension)
//   upper      rank = 1 + #{surrogates not below the data}
//   two_sided  rank = min(lower rank, upper rank), p = min(1, 2 rank / (K+1))
//
// Ties count against rejection: a surrogate equal to the data ranks below it
// (for lower; above it for upper). A surrogate whose statistic is NaN (it has
// none, e.g. no slope) counts as a tie too, and is reported as undefined. The
// null is rejected when p <= alpha; with K = 19 (lower or upper) or K = 39
// (two-sided) the smallest p is 0.05.
//
//   rank_test(1.2, {1.5, 1.9, ... 19 values above 1.2}) -> rank 1, p 0.05,
//   rejected at alpha = 0.05
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace surrogates {

enum class Side { lower, upper, two_sided };

// "lower", "upper", "two-sided" and back.
std::string_view side_name(Side side);
std::optional<Side> parse_side(std::string_view name);

inline constexpr double kDefaultAlpha = 0.05;

struct RankTest {
  Side side = Side::lower;
  double alpha = kDefaultAlpha;
  std::int64_t count = 0;  // K, the surrogates
  std::int64_t rank = 1;   // 1 .. K + 1; 1 is the most extreme
  double p = 1.0;
  bool rejected = false;
  std::int64_t undefined = 0;  // surrogates whose statistic is NaN
};

// Preconditions: 0 < alpha < 1. Throws std::invalid_argument if the data's
// statistic is NaN.
RankTest rank_test(double data, std::span<const double> surrogates,
                   Side side = Side::lower, double alpha = kDefaultAlpha);

// The fewest surrogates with which the test can reject at alpha:
//   minimum_surrogates(Side::lower, 0.05) -> 19, (two_sided, 0.05) -> 39
std::int64_t minimum_surrogates(Side side, double alpha = kDefaultAlpha);

}  // namespace surrogates
