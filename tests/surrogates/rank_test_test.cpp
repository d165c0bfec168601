// The rank test: ranks and p-values on small tables, ties and undefined
// statistics, and its false-rejection rate on exchangeable values.
#include "surrogates/rank_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "surrogates/random.h"

namespace surrogates {
namespace {

// K surrogates: `below` values under the data (0.0), `equal` at it, `nan`
// undefined, the rest above it.
std::vector<double> stats(int count, int below, int equal = 0, int nan = 0) {
  std::vector<double> s;
  for (int i = 0; i < count; ++i) {
    if (i < below) {
      s.push_back(-1.0 - i);
    } else if (i < below + equal) {
      s.push_back(0.0);
    } else if (i < below + equal + nan) {
      s.push_back(NAN);
    } else {
      s.push_back(1.0 + i);
    }
  }
  return s;
}

TEST(RankTest, RanksAndPValues) {
  struct Row {
    Side side;
    int count, below, equal, nan;
    std::int64_t rank;
    double p;
    bool rejected;  // at 0.05
  };
  // clang-format off
  const Row rows[] = {
      // side            K  below equal nan  rank  p      rejected
      {Side::lower,      19,  0,    0,    0,    1,  0.05,  true},
      {Side::lower,      39,  0,    0,    0,    1,  0.025, true},
      {Side::lower,      19,  1,    0,    0,    2,  0.1,   false},
      {Side::lower,      19,  0,    1,    0,    2,  0.1,   false},  // a tie counts against
      {Side::lower,      19,  0,    0,    1,    2,  0.1,   false},  // so does NaN
      {Side::lower,      19, 19,    0,    0,   20,  1.0,   false},
      {Side::lower,       9,  0,    0,    0,    1,  0.1,   false},  // too few surrogates
      {Side::upper,      19, 19,    0,    0,    1,  0.05,  true},
      {Side::upper,      19,  0,    0,    0,   20,  1.0,   false},
      {Side::upper,      19, 18,    1,    0,    2,  0.1,   false},
      {Side::two_sided,  39,  0,    0,    0,    1,  0.05,  true},
      {Side::two_sided,  39, 39,    0,    0,    1,  0.05,  true},
      {Side::two_sided,  19,  0,    0,    0,    1,  0.1,   false},
      {Side::two_sided,  39, 20,    0,    0,   20,  1.0,   false},  // the middle
      {Side::two_sided,   0,  0,    0,    0,    1,  1.0,   false},
  };
  // clang-format on

  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << side_name(row.side) << " K " << row.count << " below "
                 << row.below << " equal " << row.equal << " nan " << row.nan);
    const RankTest t = rank_test(
        0.0, stats(row.count, row.below, row.equal, row.nan), row.side);
    EXPECT_EQ(t.count, row.count);
    EXPECT_EQ(t.rank, row.rank);
    EXPECT_DOUBLE_EQ(t.p, row.p);
    EXPECT_EQ(t.rejected, row.rejected);
    EXPECT_EQ(t.undefined, row.nan);
  }
}

TEST(RankTest, RejectsAtTheSmallestPExactlyAtAlpha) {
  // p = 1/20 and alpha = 0.05 are the same double, and p <= alpha rejects.
  EXPECT_TRUE(rank_test(0.0, stats(19, 0), Side::lower, 0.05).rejected);
  EXPECT_TRUE(rank_test(0.0, stats(99, 0), Side::lower, 0.01).rejected);
  EXPECT_FALSE(rank_test(0.0, stats(98, 0), Side::lower, 0.01).rejected);
}

TEST(RankTest, MinimumSurrogates) {
  struct Row {
    Side side;
    double alpha;
    std::int64_t count;
  };
  const Row rows[] = {
      {Side::lower, 0.05, 19},      {Side::upper, 0.05, 19},
      {Side::two_sided, 0.05, 39},  {Side::lower, 0.01, 99},
      {Side::two_sided, 0.01, 199}, {Side::lower, 0.5, 1},
      {Side::lower, 0.3, 3},        {Side::two_sided, 0.9, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << side_name(row.side) << row.alpha);
    const std::int64_t k = minimum_surrogates(row.side, row.alpha);
    EXPECT_EQ(k, row.count);
    const auto extreme = [&](std::int64_t count) {
      return rank_test(
          0.0,
          stats(static_cast<int>(count),
                row.side == Side::upper ? static_cast<int>(count) : 0),
          row.side, row.alpha);
    };
    EXPECT_TRUE(extreme(k).rejected);
    if (k > 0) {
      EXPECT_FALSE(extreme(k - 1).rejected);
    }
  }
}

TEST(RankTest, UndefinedDataStatisticIsAnError) {
  EXPECT_THROW(rank_test(NAN, stats(19, 0)), std::invalid_argument);
}

TEST(RankTest, InfinitiesAreOrdinaryValues) {
  const std::vector<double> s(19, INFINITY);
  EXPECT_TRUE(rank_test(1e300, s).rejected);
  EXPECT_FALSE(rank_test(INFINITY, s).rejected);
  EXPECT_EQ(rank_test(-INFINITY, s).undefined, 0);
}

TEST(RankTest, FalseRejectionRateIsTheNominalLevel) {
  // Data and surrogates drawn alike: each rank is equally likely, so lower,
  // upper and two-sided all reject in 1 of 20 trials (with K = 19, 19, 39).
  Rng rng(9, 0);
  const int trials = 8000;
  int lower = 0, upper = 0, two = 0;
  std::vector<double> s19(19), s39(39);
  for (int t = 0; t < trials; ++t) {
    const double data = rng.uniform();
    for (double& v : s19) v = rng.uniform();
    for (double& v : s39) v = rng.uniform();
    lower += rank_test(data, s19, Side::lower).rejected;
    upper += rank_test(data, s19, Side::upper).rejected;
    two += rank_test(data, s39, Side::two_sided).rejected;
  }
  // Binomial(8000, 0.05): mean 400, standard deviation 19.5.
  for (const int r : {lower, upper, two}) EXPECT_NEAR(r, 400, 80);
}

TEST(RankTest, SideNamesRoundTrip) {
  for (const Side s : {Side::lower, Side::upper, Side::two_sided}) {
    EXPECT_EQ(parse_side(side_name(s)), s);
  }
  EXPECT_EQ(parse_side("two_sided"), std::nullopt);
}

}  // namespace
}  // namespace surrogates
