// Surrogate counts through the real engine: the same as counting each
// surrogate by hand, the same bits for every thread count, and a sanity
// check of the whole test: the Henon map stands apart from its surrogates,
// red noise does not.
#include "surrogates/surrogate_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "surrogates/rank_test.h"

namespace surrogates {
namespace {

std::vector<double> henon(std::size_t n) {
  // x of the Henon map, a = 1.4, b = 0.3, after 100 steps of transient.
  std::vector<double> x(n);
  double a = 0.1, b = 0.0;
  for (std::size_t i = 0; i < n + 100; ++i) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    if (i >= 100) x[i - 100] = a;
  }
  return x;
}

// x[t] = 0.9 x[t - 1] + g, g standard normal (Box-Muller). Gaussian
// innovations: with uniform ones the series is not a linear Gaussian process
// and the surrogates' null would be false.
std::vector<double> red_noise(std::size_t n) {
  Rng rng(0, 1000);
  std::vector<double> x(n);
  double v = 0.0;
  for (double& e : x) {
    const double radius = std::sqrt(-2.0 * std::log(1.0 - rng.uniform()));
    v = 0.9 * v + radius * std::cos(2.0 * M_PI * rng.uniform());
    e = v;
  }
  return x;
}

bool same(const DimensionCounts& a, const DimensionCounts& b) {
  return a.m == b.m && a.vectors == b.vectors && a.pairs == b.pairs &&
         std::bit_cast<std::uint64_t>(a.scale) ==
             std::bit_cast<std::uint64_t>(b.scale) &&
         a.counts == b.counts;
}

bool same(const std::vector<SurrogateCounts>& a,
          const std::vector<SurrogateCounts>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].iterations != b[k].iterations ||
        a[k].converged != b[k].converged ||
        a[k].dimensions.size() != b[k].dimensions.size()) {
      return false;
    }
    for (std::size_t d = 0; d < a[k].dimensions.size(); ++d) {
      if (!same(a[k].dimensions[d], b[k].dimensions[d])) return false;
    }
  }
  return true;
}

TEST(SurrogateCounts, AreTheCountsOfEachSurrogate) {
  const std::vector<double> x = henon(300);
  const SurrogateRequest request{Method::iaaft, 4, 12};
  CountOptions options;
  options.dims = {1, 3};
  options.lag = 2;
  options.theiler = 5;
  const std::vector<SurrogateCounts> got =
      count_surrogates(x, request, options);
  ASSERT_EQ(got.size(), 4u);
  const SurrogateMaker maker(x, Method::iaaft);
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    const Surrogate s = maker.make(12, k);
    EXPECT_EQ(got[k].iterations, s.iterations);
    ASSERT_EQ(got[k].dimensions.size(), 2u);
    for (std::size_t d = 0; d < 2; ++d) {
      const DimensionCounts& c = got[k].dimensions[d];
      engine::PairSet set;
      set.x = s.values;
      set.lag = 2;
      set.dim = options.dims[d];
      set.vectors = 300 - (set.dim - 1) * 2;
      set.theiler = 5;
      set.zmax = engine::largest_squared_norm(s.values, 2, set.dim, set.vectors,
                                              0.0, engine::Norm::euclidean);
      EXPECT_EQ(c.m, set.dim);
      EXPECT_EQ(c.vectors, set.vectors);
      EXPECT_EQ(c.scale, set.zmax);
      EXPECT_EQ(c.counts, engine::count_pairs(set));
      EXPECT_EQ(c.pairs, std::accumulate(c.counts.begin(), c.counts.end(),
                                         std::int64_t{0}));
    }
  }
}

TEST(SurrogateCounts, SameBitsForEveryThreadCount) {
  const std::vector<double> x = henon(250);
  for (const Method m : {Method::shuffle, Method::ft, Method::iaaft}) {
    SCOPED_TRACE(method_name(m));
    const SurrogateRequest request{m, 7, 3};
    CountOptions options;
    options.dims = {2, 4};
    options.threads = 1;
    const std::vector<SurrogateCounts> one =
        count_surrogates(x, request, options);
    for (const int threads : {2, 3, 16}) {
      options.threads = threads;
      EXPECT_TRUE(same(one, count_surrogates(x, request, options)))
          << threads << " threads";
    }
    // The first surrogates do not depend on how many are made.
    const std::vector<SurrogateCounts> fewer =
        count_surrogates(x, {m, 3, 3}, options);
    EXPECT_TRUE(same(fewer, {one.begin(), one.begin() + 3}));
  }
}

TEST(SurrogateCounts, ProgressFromTheCallingThreadUpToAllPairs) {
  const std::vector<double> x = henon(120);
  CountOptions options;
  options.dims = {1, 3};
  options.lag = 2;
  options.threads = 4;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::int64_t> done;
  std::int64_t total = 0;
  options.progress = [&](std::int64_t d, std::int64_t t) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    done.push_back(d);
    total = t;
  };
  count_surrogates(x, {Method::ft, 9, 2}, options);
  // Vectors 120 and 116: 7140 + 6670 pairs per surrogate.
  EXPECT_EQ(total, 9 * (7140 + 6670));
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_EQ(done.back(), total);

  // A callback that throws ends the work with its exception.
  options.progress = [](std::int64_t, std::int64_t) {
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(count_surrogates(x, {Method::ft, 40, 2}, options),
               std::runtime_error);
}

TEST(SurrogateCounts, NoSurrogatesAndErrors) {
  CountOptions options;
  options.dims = {1};
  EXPECT_TRUE(
      count_surrogates(henon(50), {Method::iaaft, 0, 1}, options).empty());
  const std::vector<double> bad = {1.0, NAN, 2.0};
  EXPECT_THROW(count_surrogates(bad, {Method::iaaft, 2, 1}, options), Error);
  // All zeros: every surrogate has zmax 0, so its levels have no scale.
  const std::vector<double> zeros(20, 0.0);
  try {
    count_surrogates(zeros, {Method::shuffle, 3, 1}, options);
    ADD_FAILURE() << "no error";
  } catch (const engine::MathError& e) {
    EXPECT_EQ(e.kind(), engine::MathError::Kind::log_of_zero);
  }
}

// The mean local slope d ln C / d ln r between the level boundaries 45 .. 60
// (r/rmax about 0.08 to 0.3, the middle of the grid), over the dimensions.
constexpr int kFirstLevel = 45;
constexpr int kLastLevel = 60;

double mean_slope(const std::vector<DimensionCounts>& dims) {
  const auto edges = engine::level_upper_edges();
  double sum = 0.0;
  int terms = 0;
  for (const DimensionCounts& d : dims) {
    std::int64_t below = 0;
    std::vector<double> c(engine::kLevelCount);
    for (int l = 0; l < engine::kLevelCount; ++l) {
      below += d.counts[static_cast<std::size_t>(l)];
      c[static_cast<std::size_t>(l)] =
          static_cast<double>(below) / static_cast<double>(d.pairs);
    }
    for (int l = kFirstLevel; l < kLastLevel; ++l) {
      const auto lo = static_cast<std::size_t>(l - 1);
      sum += std::log(c[lo + 1] / c[lo]) / std::log(edges[lo + 1] / edges[lo]);
      ++terms;
    }
  }
  return sum / terms;
}

struct Outcome {
  double data;
  std::vector<double> surrogates;
  RankTest test;
};

std::string describe(const Outcome& o) {
  std::ostringstream text;
  text << "data " << o.data << ", surrogates";
  for (const double s : o.surrogates) text << ' ' << s;
  text << ", rank " << o.test.rank;
  return text.str();
}

Outcome slope_test(const std::vector<double>& x, Method method) {
  CountOptions options;
  options.dims = {2, 4};
  Outcome out;
  std::vector<DimensionCounts> data;
  for (const std::int32_t dim : options.dims) {
    engine::PairSet set;
    set.x = x;
    set.dim = dim;
    set.vectors = static_cast<std::int64_t>(x.size()) - (dim - 1);
    set.zmax = engine::largest_squared_norm(x, 1, dim, set.vectors, 0.0,
                                            engine::Norm::euclidean);
    data.push_back({dim, set.vectors, engine::pair_count(set), set.zmax,
                    engine::count_pairs(set)});
  }
  out.data = mean_slope(data);
  for (const SurrogateCounts& s :
       count_surrogates(x, {method, 19, 1}, options)) {
    out.surrogates.push_back(mean_slope(s.dimensions));
  }
  out.test = rank_test(out.data, out.surrogates);
  return out;
}

TEST(SanityCheck, HenonStandsApartFromItsSurrogates) {
  const std::vector<double> x = henon(800);
  for (const Method m : {Method::shuffle, Method::iaaft}) {
    SCOPED_TRACE(method_name(m));
    const Outcome o = slope_test(x, m);
    SCOPED_TRACE(describe(o));
    EXPECT_LT(o.data, 1.5);  // D2 of the map is about 1.2
    for (const double s : o.surrogates) EXPECT_GT(s, o.data + 0.8);
    EXPECT_EQ(o.test.rank, 1);
    EXPECT_TRUE(o.test.rejected);
  }
}

TEST(SanityCheck, RedNoiseDoesNotStandApartFromIaaft) {
  // One seed only: the false-rejection rate over many seeds is a matter for
  // the programs' tests.
  const Outcome o = slope_test(red_noise(800), Method::iaaft);
  SCOPED_TRACE(describe(o));
  EXPECT_GT(o.test.rank, 1);
  EXPECT_FALSE(o.test.rejected);
}

}  // namespace
}  // namespace surrogates
