// The fast pair counter against the straightforward one: the same counts and
// the same error on series of many kinds, on every path.
#include "engine/detail/kernel.h"

#include <gtest/gtest.h>
#if defined(__x86_64__)
#include <quadmath.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/detail/exact.h"
#include "engine/engine.h"
#include "support/program_set.h"
#include "support/series.h"

namespace engine {
namespace {

using detail::KernelOptions;
using detail::KernelPath;
using detail::KernelStats;
using Series = std::vector<double>;
using Row = Counts;
using Kind = MathError::Kind;
using extended::Extended;

// The dimensions of the interactive program, which most cases cover.
constexpr std::int32_t kProgramDims = 10;

// What one dimension of a run produced.
struct Outcome {
  Row row{};
  std::optional<Kind> error;
  KernelStats stats;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.row == b.row && a.error == b.error;
}

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "error " << (outcome.error ? static_cast<int>(*outcome.error) : -1)
      << ", counts";
  for (std::size_t l = 0; l < outcome.row.size(); ++l) {
    if (outcome.row[l] != 0.0f) *os << ' ' << l + 1 << ':' << outcome.row[l];
  }
}

// The whole set by the reference (no options) or the fast counter.
Outcome count_set(const PairSet& set,
                  const std::optional<KernelOptions>& options) {
  Outcome outcome;
  const Tile whole{0, set.vectors, 0, set.vectors};
  try {
    if (options) {
      outcome.row =
          detail::count_tile_fast(set, whole, *options, &outcome.stats);
    } else {
      std::vector<double> dist;
      detail::count_tile_reference(set, whole, dist, outcome.row);
    }
  } catch (const MathError& error) {
    outcome.error = error.kind();
  }
  return outcome;
}

Outcome run_dimension(const Series& x, std::int32_t lag, std::int32_t dim,
                      const std::optional<KernelOptions>& options) {
  try {
    return count_set(program_set(x, lag, dim), options);
  } catch (const MathError& error) {
    Outcome outcome;
    outcome.error = error.kind();
    return outcome;
  }
}

// The portable path, and the AVX2 one where the processor has it.
std::vector<KernelPath> fast_paths() {
  std::vector<KernelPath> paths = {KernelPath::portable};
  if (detail::avx2_available()) paths.push_back(KernelPath::avx2);
  return paths;
}

const char* path_name(KernelPath path) {
  switch (path) {
    case KernelPath::best:
      return "best";
    case KernelPath::portable:
      return "portable";
    case KernelPath::avx2:
      return "avx2";
    case KernelPath::reference:
      return "reference";
  }
  return "?";
}

// The fast counter's ways of counting: portable, and on AVX2 through the
// table alone and through the exponent bins (the production way, last).
std::vector<KernelOptions> fast_options() {
  std::vector<KernelOptions> options = {{KernelPath::portable}};
  if (detail::avx2_available()) {
    options.push_back({KernelPath::avx2, detail::kGuardBand, false});
    options.push_back({KernelPath::avx2});
  }
  return options;
}

struct Totals {
  std::int64_t pairs = 0;
  std::int64_t exact_pairs = 0;
  std::int32_t fast_dims = 0;    // not handed to the reference
  std::int32_t binned_dims = 0;  // counted through the exponent bins
};

// Every fast path against the reference, for each lag, dimension and norm.
Totals expect_same_counts(const std::vector<double>& values,
                          const std::vector<std::int32_t>& lags,
                          std::int32_t dim_lo, std::int32_t dim_hi) {
  const Series& x = values;
  Totals totals;
  for (const Norm norm : {Norm::euclidean, Norm::max}) {
    for (const std::int32_t lag : lags) {
      for (std::int32_t dim = dim_lo; dim <= dim_hi; ++dim) {
        PairSet set;
        try {
          set = program_set(x, lag, dim);
        } catch (const MathError&) {
          continue;  // no count without a scale
        }
        set.norm = norm;
        const Outcome expected = count_set(set, std::nullopt);
        const std::vector<KernelOptions> options = fast_options();
        for (const KernelOptions& option : options) {
          SCOPED_TRACE(testing::Message()
                       << (norm == Norm::max ? "max norm " : "") << "lag "
                       << lag << " dim " << dim << " path "
                       << path_name(option.path)
                       << (option.exponent_bins ? "" : " table only"));
          const Outcome actual = count_set(set, option);
          EXPECT_EQ(actual, expected);
          if (&option == &options.back()) {
            totals.pairs += actual.stats.pairs;
            totals.exact_pairs += actual.stats.exact_pairs;
            totals.fast_dims += actual.stats.path == option.path;
            totals.binned_dims += actual.stats.exponent_bins;
          }
        }
      }
    }
  }
  return totals;
}

// Generators, each with a fixed seed.
std::vector<double> henon(std::size_t n) {
  return test_support::henon_series(n);
}

std::vector<double> logistic(std::size_t n) {
  std::vector<double> values(n);
  double v = 0.3;
  for (double& value : values) value = v = 4.0 * v * (1.0 - v);
  return values;
}

std::vector<double> generated(
    std::size_t n, std::uint32_t seed,
    const std::function<double(std::mt19937_64&)>& next) {
  std::mt19937_64 random(seed);
  std::vector<double> values(n);
  for (double& value : values) value = next(random);
  return values;
}

std::vector<double> uniform(std::size_t n, std::uint32_t seed, double scale) {
  return generated(n, seed, [scale](std::mt19937_64& random) {
    return scale * std::uniform_real_distribution<double>(-1.0, 1.0)(random);
  });
}

std::vector<double> gaussian(std::size_t n, std::uint32_t seed) {
  return generated(n, seed, [](std::mt19937_64& random) {
    return std::normal_distribution<double>(3.0, 2.0)(random);
  });
}

std::vector<double> integers(std::size_t n, std::uint32_t seed,
                             std::uint64_t range) {
  return generated(n, seed, [range](std::mt19937_64& random) {
    return static_cast<double>(random() % range);
  });
}

// Magnitudes from 2^-80 to 2^40 side by side.
std::vector<double> mixed(std::size_t n, std::uint32_t seed) {
  return generated(n, seed, [](std::mt19937_64& random) {
    const int exponent = static_cast<int>(random() % 120) - 80;
    return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                      exponent);
  });
}

// Subnormal values, with a few of 3e-21 whose squares make zmax a binary32
// subnormal.
std::vector<double> subnormal(std::size_t n, std::uint32_t seed) {
  std::vector<double> values = integers(n, seed, 1000);
  for (double& value : values) {
    value *= std::numeric_limits<double>::denorm_min();
  }
  for (std::size_t i = 0; i < values.size(); i += 50) values[i] = 3e-21;
  return values;
}

struct SeriesCase {
  const char* name;
  std::function<std::vector<double>()> make;
  std::vector<std::int32_t> lags;
  std::int32_t dim_lo;
  std::int32_t dim_hi;
  bool binned;  // false: every pair at the top level, no step to bin
};

void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

class FastCounterSeries : public testing::TestWithParam<SeriesCase> {};

TEST_P(FastCounterSeries, SameCountsAsTheReference) {
  const SeriesCase& c = GetParam();
  const Totals totals =
      expect_same_counts(c.make(), c.lags, c.dim_lo, c.dim_hi);
  // Each case is meant for the fast counter (zmax > 0), in both norms.
  EXPECT_EQ(totals.fast_dims, 2 * static_cast<std::int32_t>(c.lags.size()) *
                                  (c.dim_hi - c.dim_lo + 1));
  // And, with AVX2, for the exponent bins wherever the steps fit them.
  if (detail::avx2_available()) {
    EXPECT_EQ(totals.binned_dims, c.binned ? totals.fast_dims : 0);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, FastCounterSeries,
    testing::Values(
      // name                     series                                lags       dims   bins
      SeriesCase{"Henon",         [] { return henon(450); },              {1, 3},    1, 10, true },
      SeriesCase{"Logistic",      [] { return logistic(300); },           {1, 4},    1, 10, true },
      SeriesCase{"Uniform",       [] { return uniform(300, 1, 1.0); },    {0, 1, 5}, 1, 10, true },
      SeriesCase{"Gaussian",      [] { return gaussian(300, 2); },        {1, 2},    1, 10, true },
      // Many equal distances, and coincident vectors.
      SeriesCase{"SmallIntegers", [] { return integers(300, 3, 7); },     {1, 3},    1, 10, true },
      SeriesCase{"LargeIntegers", [] { return integers(300, 4, 100000); }, {1},      1, 10, true },
      SeriesCase{"Constant",      [] { return std::vector(200, 2.5); },   {1},       1, 10, true },
      // Distances near eps, and far below it (all at one level).
      SeriesCase{"Small",         [] { return uniform(300, 5, 1e-4); },   {1, 2},    1, 10, true },
      SeriesCase{"Tiny",          [] { return uniform(300, 5, 1e-18); },  {1, 2},    1, 10, false},
      SeriesCase{"Huge",          [] { return uniform(300, 6, 1e15); },   {1, 2},    1, 10, true },
      SeriesCase{"Mixed",         [] { return mixed(300, 7); },           {1, 3},    1, 10, true },
      SeriesCase{"Subnormal",     [] { return subnormal(300, 8); },       {1},       1, 10, false},
      // Rows and diagonals longer than one run of the first pass.
      SeriesCase{"LongRuns",      [] { return henon(1300); },             {1},       4, 4, true },
      SeriesCase{"LongRowsLag2",  [] { return henon(1300); },             {2},       2, 2, true },
      SeriesCase{"LongSeries",    [] { return henon(2500); },             {1},       7, 7, true },
      // Dimensions without kernels of their own, up to the largest.
      SeriesCase{"HighDims",      [] { return henon(400); },              {1, 2},   11, 13, true },
      SeriesCase{"HighestDims",   [] { return uniform(300, 13, 1.0); },   {1},      30, 32, true }),
    [](const testing::TestParamInfo<SeriesCase>& info) {
      return std::string(info.param.name);
    });
// clang-format on

TEST(FastCounter, TakesTheBestPathAndTheReferenceWhereNeeded) {
  const Series x = henon(50);
  const KernelPath best =
      detail::avx2_available() ? KernelPath::avx2 : KernelPath::portable;
  EXPECT_EQ(run_dimension(x, 1, 2, KernelOptions{}).stats.path, best);
  // zmax = 0 (all values tiny): the straightforward counter, which ends the
  // run at the first pair's logarithm.
  const Series tiny(50, 0x1p-80);
  const Outcome zero = run_dimension(tiny, 1, 2, KernelOptions{});
  EXPECT_EQ(zero.stats.path, KernelPath::reference);
  EXPECT_EQ(zero.error, Kind::log_of_zero);
}

TEST(FastCounter, LargeDistances) {
  // Only vector nj holds x(np - lag): it takes part in pairs but not in zmax.
  // Infinity and NaN give a non-finite square, an overflow in either norm.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {0x1p490, std::nullopt},  // the largest bounded: no large-pair checks
      {1e150, std::nullopt},    // through the table, level 100
      {1e152, std::nullopt},    // beyond the table: the exact path
      {-1e155, Kind::overflow},
      {1e300, Kind::overflow},
      {-kInf, Kind::overflow},
      {std::numeric_limits<double>::quiet_NaN(), Kind::overflow},
  };
  for (const Norm norm : {Norm::euclidean, Norm::max}) {
    for (const Case& c : cases) {
      for (const std::int32_t lag : {1, 2}) {
        for (const std::int32_t dim : {1, 4, 9}) {
          SCOPED_TRACE(testing::Message()
                       << (norm == Norm::max ? "max " : "") << c.value
                       << " lag " << lag << " dim " << dim);
          std::vector<double> values = uniform(200, 9, 1.0);
          values[values.size() - static_cast<std::size_t>(lag) - 1] = c.value;
          PairSet set = program_set(values, lag, dim);
          set.norm = norm;
          const Outcome expected = count_set(set, std::nullopt);
          EXPECT_EQ(expected.error, c.error);
          for (const KernelPath path : fast_paths()) {
            SCOPED_TRACE(path_name(path));
            EXPECT_EQ(count_set(set, KernelOptions{path}), expected);
          }
        }
      }
    }
  }
}

// Series built so that many pair distances lie within a few units in the
// last place of a level step, where only the exact path can decide.
struct Adversarial {
  std::string name;
  std::vector<double> values;
  std::int32_t lag;
  std::int32_t dim;
  std::int64_t near_pairs;  // at least this many are within the bands
};

// The thresholds (least distance of each level above the base) for zmax.
detail::LevelSteps steps_for(double zmax) {
  return detail::find_level_steps(log(Extended(zmax)), detail::kGuardBand);
}

// Dimension 2 and up: x(1) = 1 fixes zmax = 1; spikes of v^2 = T/2 (within a
// few units) far enough apart that every delay vector holds at most one, so
// two vectors with spikes at different components are v_a^2 + v_b^2 = T
// apart, rounded differently by the exact and the fast arithmetic.
Adversarial spikes(std::int32_t np, std::int32_t lag, std::int32_t dim,
                   std::int32_t step) {
  const double threshold =
      steps_for(1.0).threshold[static_cast<std::size_t>(step)];
  std::vector<double> values(static_cast<std::size_t>(np), 0.0);
  values[0] = 1.0;
  const std::int32_t gap = dim * lag + 1;
  std::int32_t j = 0;
  for (std::int32_t pos = gap + 1; pos < np; pos += gap, ++j) {
    const long double nudge = static_cast<long double>(j % 17 - 8) * 0x1p-53L;
    values[static_cast<std::size_t>(pos)] = static_cast<double>(
        sqrtl(static_cast<long double>(threshold) / 2.0L * (1.0L + nudge)));
  }
  // Most pairs of vectors with spikes are near T; take a quarter of them.
  const std::int64_t with_spike = static_cast<std::int64_t>(j) * dim;
  return {"spikes step " + std::to_string(step), values, lag, dim,
          with_spike * (with_spike - dim) / 8};
}

// Dimension 1: pairs (a, a + sqrt(T)) whose difference is not exact in
// binary64; x(1) = 1.2 fixes zmax.
Adversarial differences(std::int32_t pairs, std::int32_t step) {
  const double zmax = static_cast<float>(1.2L * 1.2L);
  const double threshold =
      steps_for(zmax).threshold[static_cast<std::size_t>(step)];
  std::mt19937_64 random(10 + static_cast<std::uint32_t>(step));
  std::vector<double> values = {1.2};
  for (std::int32_t j = 0; j < pairs; ++j) {
    const double a = std::uniform_real_distribution<double>(0.01, 0.3)(random);
    const long double nudge = static_cast<long double>(j % 9 - 4) * 0x1p-53L;
    values.push_back(a);
    values.push_back(static_cast<double>(
        a + sqrtl(static_cast<long double>(threshold)) * (1.0L + nudge)));
  }
  values.push_back(0.0);  // x(np) is not in a vector of dimension 1
  return {"differences step " + std::to_string(step), values, 1, 1, pairs / 2};
}

std::vector<Adversarial> adversarial_series() {
  std::vector<Adversarial> series;
  // Steps 60..73 of zmax = 1 lie between about 0.05 and 0.9.
  for (const std::int32_t step : {62, 70}) {
    series.push_back(spikes(400, 1, 4, step));
    series.push_back(spikes(400, 1, 10, step));
    series.push_back(spikes(400, 2, 3, step));
  }
  // Steps 58..67 of zmax = 1.44 lie between about 0.1 and 0.47.
  for (const std::int32_t step : {58, 63, 67}) {
    series.push_back(differences(300, step));
  }
  return series;
}

TEST(FastCounter, NearTheStepsTheExactPathDecides) {
  for (const Adversarial& a : adversarial_series()) {
    SCOPED_TRACE(a.name);
    const Totals totals = expect_same_counts(a.values, {a.lag}, a.dim, a.dim);
    // Many pairs really went to the exact path.
    EXPECT_GE(totals.exact_pairs, a.near_pairs);
    EXPECT_LT(totals.exact_pairs, totals.pairs);
  }
}

TEST(FastCounter, WithoutTheGuardBandCountsGoWrong) {
  // The band is what makes the counts exact: with none, pairs right at a
  // step are counted from the approximation alone, and some land wrong.
  for (const KernelPath path : fast_paths()) {
    SCOPED_TRACE(path_name(path));
    std::int32_t wrong = 0;
    for (const Adversarial& a : adversarial_series()) {
      const Outcome expected =
          run_dimension(a.values, a.lag, a.dim, std::nullopt);
      const Outcome broken =
          run_dimension(a.values, a.lag, a.dim, KernelOptions{path, 0.0});
      EXPECT_EQ(broken.stats.exact_pairs, 0);
      if (!(broken == expected)) ++wrong;
    }
    EXPECT_GT(wrong, 0);
  }
}

// The vector loops skip the look for huge s' only on series whose every
// value is finite and at most 2^490 in magnitude.
TEST(FirstPass, BoundedSeries) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    bool bounded;
  } cases[] = {
      {0.0, true},
      {0x1p490, true},
      {-0x1p490, true},
      {std::nextafter(0x1p490, kInf), false},
      {-1e300, false},
      {kInf, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<double> values = uniform(100, 3, 1.0);
    values[57] = c.value;
    EXPECT_EQ(detail::bounded_series(values.data(), values.size()), c.bounded);
  }
}

// The first pass of every kernel, both norms and every dimension, stays
// within the proven relative error of the prescribed distance, and reads
// nothing beyond the series, also on the last pairs (a heap block of exactly
// the series' values). Its exponent bins give every pair that it does not
// flag its exact level.
TEST(FirstPass, WithinTheBoundAndTheSeries) {
  constexpr std::int32_t kValues = 5000;
  const Series x = uniform(kValues, 12, 1.0);
  const detail::LevelSteps steps = steps_for(1.0);
  detail::LevelTable table;
  ASSERT_TRUE(detail::build_level_table(steps, detail::kGuardBand, table));
  detail::ExponentBins bins;
  ASSERT_TRUE(detail::build_exponent_bins(table, bins));
  std::array<std::uint64_t, 1024> bin;
  constexpr long double kU = 0x1p-53L;
  constexpr long double kV = 0x1p-64L;
  std::array<double, 1024> out;
  for (const Norm norm : {Norm::euclidean, Norm::max}) {
    for (const std::int32_t lag : {1, 2, 3}) {
      for (std::int32_t dim = 1; dim <= kMaxDim; ++dim) {
        const std::int32_t nj = kValues - dim * lag;
        PairSet set;
        set.x = x;
        set.lag = lag;
        set.dim = dim;
        set.norm = norm;
        // Relative bound of s' against dist + eps (docs/kernel.md, section
        // 1); the max norm's is smaller.
        const long double gamma_p =
            powl(1 + kV, dim + 3) * powl(1 + kU, dim) - 1;
        const long double rho =
            powl(1 + kU, dim + 3) / (1 - gamma_p) - 1 + 0x1p-1000L;
        std::vector<detail::PairKernel> kernels = {
            detail::pair_kernel_portable(norm, dim)};
        if (detail::avx2_available()) {
          kernels.push_back(detail::pair_kernel_avx2(norm, dim, lag));
        }
        for (const detail::PairKernel& kernel : kernels) {
          SCOPED_TRACE(testing::Message()
                       << (norm == Norm::max ? "max " : "") << "lag " << lag
                       << " dim " << dim
                       << (kernel.diagonal ? " diagonal" : ""));
          const detail::RowInput input{x.data(), kValues, lag, dim,
                                       &table,   &bins,   true};
          // Runs at the start, in the middle and right up to the last
          // vector.
          for (const std::int32_t start :
               {0, 1700, nj - 1030, nj - 13, nj - 2}) {
            const std::int32_t offset = kernel.diagonal ? 7 : 1;
            const std::int32_t p = start;
            const std::int32_t q = std::max(p + offset, 0);
            const std::int32_t count = std::min<std::int32_t>(1024, nj - q);
            if (count <= 0) continue;
            EXPECT_FALSE(kernel.fill(input, {p, q, count}, out.data()));
            if (kernel.fill_bins != nullptr) {
              EXPECT_FALSE(kernel.fill_bins(input, {p, q, count}, bin.data()));
            }
            for (std::int32_t i = 0; i < count; ++i) {
              const std::int32_t pi = p + (kernel.diagonal ? i : 0);
              const double dist =
                  detail::exact_squared_distance(set, pi, q + i);
              const long double exact =
                  static_cast<long double>(dist) + engine::kDistanceEpsilon;
              const std::uint64_t b = bin[static_cast<std::size_t>(i)] >> 52;
              if (kernel.fill_bins != nullptr &&
                  b != detail::ExponentBins::kFlaggedBin) {
                ASSERT_EQ(bins.level[b] + 1,
                          detail::exact_level(dist, Extended(0.0)))
                    << "pair " << pi << ", " << q + i;
              }
              const long double clamped =
                  std::clamp(exact, static_cast<long double>(table.floor),
                             static_cast<long double>(table.ceiling));
              ASSERT_LE(fabsl(out[static_cast<std::size_t>(i)] - clamped),
                        rho * clamped)
                  << "pair " << pi << ", " << q + i;
            }
          }
        }
      }
    }
  }
}

// The first pass of a group of dimensions (one running sum for all): every
// pair it does not flag has, in each dimension, its exact level; the runs
// reach the last vector of each dimension (each with one vector fewer than
// the one before) and read nothing beyond the series.
TEST(FirstPass, GroupOfDimensionsGivesEachItsLevel) {
  if (!detail::avx2_available()) GTEST_SKIP() << "no AVX2 and FMA";
  constexpr std::int32_t kValues = 3000;
  const Series x = uniform(kValues, 17, 1.0);
  for (const Norm norm : {Norm::euclidean, Norm::max}) {
    for (const std::int32_t lag : {1, 3}) {
      for (const auto& [first, last] :
           {std::pair{1, 10}, std::pair{3, 7}, std::pair{1, kMaxDim}}) {
        SCOPED_TRACE(testing::Message()
                     << (norm == Norm::max ? "max " : "") << "lag " << lag
                     << " dims " << first << " to " << last);
        const std::int32_t dims = last - first + 1;
        std::vector<PairSet> sets;
        std::vector<detail::LevelTable> tables(static_cast<std::size_t>(dims));
        std::vector<detail::ExponentBins> bins(static_cast<std::size_t>(dims));
        std::vector<const detail::ExponentBins*> bins_of;
        std::vector<Extended> log_zmax;
        for (std::int32_t j = 0; j < dims; ++j) {
          const auto jj = static_cast<std::size_t>(j);
          PairSet set;
          set.x = x;
          set.lag = lag;
          set.dim = first + j;
          set.norm = norm;
          set.vectors = kValues - set.dim * lag;
          set.zmax = find_zmax(x, lag, set.dim, set.vectors);
          sets.push_back(set);
          log_zmax.push_back(log(Extended(set.zmax)));
          ASSERT_TRUE(detail::build_level_table(
              detail::find_level_steps(log_zmax.back(), detail::kGuardBand),
              detail::kGuardBand, tables[jj]));
          ASSERT_TRUE(detail::build_exponent_bins(tables[jj], bins[jj]));
          bins_of.push_back(&bins[jj]);
        }
        const detail::GroupInput input{x.data(), lag,  norm,
                                       first,    dims, bins_of.data()};
        std::vector<std::uint64_t> out(
            static_cast<std::size_t>(dims * detail::kGroupRunLength));
        const std::int64_t nj = sets.front().vectors;
        for (const std::int64_t start :
             {std::int64_t{0}, std::int64_t{1200}, nj - 200, nj - 9}) {
          const std::int64_t p = start;
          const std::int64_t q = p + 1;
          const auto count = static_cast<std::int32_t>(
              std::min<std::int64_t>(detail::kGroupRunLength, nj - q));
          std::vector<std::int32_t> counts;
          for (const PairSet& set : sets) {
            counts.push_back(static_cast<std::int32_t>(
                std::clamp<std::int64_t>(set.vectors - q, 0, count)));
          }
          detail::fill_group_bins_avx2(input, {p, q, count}, counts.data(),
                                       out.data());
          for (std::int32_t j = 0; j < dims; ++j) {
            const auto jj = static_cast<std::size_t>(j);
            for (std::int32_t i = 0; i < counts[jj]; ++i) {
              const std::uint64_t b = out[jj * detail::kGroupRunLength +
                                          static_cast<std::size_t>(i)] >>
                                      52;
              if (b == detail::ExponentBins::kFlaggedBin) continue;
              const double dist =
                  detail::exact_squared_distance(sets[jj], p, q + i);
              ASSERT_EQ(bins[jj].level[b] + 1,
                        detail::exact_level(dist, log_zmax[jj]))
                  << "dimension " << first + j << ", pair " << p << ", "
                  << q + i;
            }
          }
        }
      }
    }
  }
}

// The table's buckets, filled a run at a time between the bands: each holds
// what the rule for one bucket gives (its band if one meets it, else the
// level of the bands below it), for scales across the binary32 range.
TEST(LevelTable, EveryBucketAsItsRule) {
  for (const double zmax : {1e-9, 0.37, 1.0, 2.5e3, 3e38}) {
    SCOPED_TRACE(zmax);
    const Extended log_zmax = log(Extended(zmax));
    const detail::LevelSteps steps =
        detail::find_level_steps(log_zmax, detail::kGuardBand);
    detail::LevelTable table;
    ASSERT_TRUE(detail::build_level_table(steps, detail::kGuardBand, table));
    const std::int32_t lowest =
        steps.base_level - (steps.base_step_near_zero ? 1 : 0);
    for (std::int32_t b = 0; b < table.buckets; ++b) {
      const std::uint64_t key = table.base_key + static_cast<std::uint64_t>(b);
      const double start =
          std::bit_cast<double>(key << detail::LevelTable::kKeyShift);
      const double end = b + 1 == table.buckets
                             ? std::numeric_limits<double>::infinity()
                             : std::bit_cast<double>(
                                   (key + 1) << detail::LevelTable::kKeyShift);
      std::int32_t below = 0;
      std::int32_t meets = -1;
      for (std::int32_t n = 0; n < table.bands; ++n) {
        const double hi = table.band_hi[static_cast<std::size_t>(n)];
        const double lo = hi / table.band_factor * (1.0 - 0x1p-50);
        if (hi <= start) ++below;
        if (hi > start && lo < end) meets = n;
      }
      const std::uint8_t expected =
          meets >= 0
              ? static_cast<std::uint8_t>(detail::LevelTable::kBandCode + meets)
              : static_cast<std::uint8_t>(lowest + below - 1);
      ASSERT_EQ(table.code[static_cast<std::size_t>(b)], expected)
          << "bucket " << b;
    }
  }
}

// binary128: libquadmath on x86-64, long double on 64-bit ARM.
#if defined(__x86_64__)
using Quad = __float128;
Quad quad_log(Quad x) { return logq(x); }
Quad quad_ldexp(Quad x, int e) { return ldexpq(x, e); }
int quad_ilogb(Quad x) { return ilogbq(x); }
Quad quad_fabs(Quad x) { return fabsq(x); }
#else
using Quad = long double;
static_assert(std::numeric_limits<Quad>::digits == 113);
Quad quad_log(Quad x) { return std::log(x); }
Quad quad_ldexp(Quad x, int e) { return std::ldexp(x, e); }
int quad_ilogb(Quad x) { return std::ilogb(x); }
Quad quad_fabs(Quad x) { return std::fabs(x); }
#endif

// The value of an extended number, exactly.
Quad to_quad(Extended x) {
  const int exponent = (x.sign_exponent() & 0x7FFF) - 16383 - 63;
  const Quad magnitude =
      quad_ldexp(static_cast<Quad>(x.significand()), exponent);
  return (x.sign_exponent() & 0x8000) != 0 ? -magnitude : magnitude;
}

// The assumption under the exactness argument: the extended logarithm (the
// hardware's or the software one) is within one unit in the last place.
// Measured against binary128 on s from eps to 2^140, the range in which the
// level steps lie.
TEST(LevelFunction, LogarithmWithinOneUnit) {
  std::mt19937_64 random(11);
  long double worst = 0.0L;
  for (int n = 0; n < 200000; ++n) {
    const int exponent = static_cast<int>(random() % 167) - 27;
    const double s = std::ldexp(
        1.0 + static_cast<double>(random() >> 11) * 0x1p-53, exponent);
    const Quad computed = to_quad(log(Extended(s)));
    const Quad exact = quad_log(static_cast<Quad>(s));
    if (computed == 0) continue;
    const Quad unit = quad_ldexp(1, quad_ilogb(computed) - 63);
    const auto error =
        static_cast<long double>(quad_fabs(computed - exact) / unit);
    worst = std::max(worst, error);
  }
  RecordProperty("worst_ulps", std::to_string(static_cast<double>(worst)));
  EXPECT_LE(worst, 1.0L);
}

// Around every threshold found by bisection the level function is a clean
// step: lower on the 64 distances below, the new level on the 64 from the
// threshold up. Over zmax from where the first steps rise above eps to near
// the binary32 limit.
TEST(LevelFunction, StepsAreCleanAroundEachThreshold) {
  for (const double zmax : {1e-9, 1e-6, 0.37, 1.0, 8.6, 1e6, 3e38}) {
    SCOPED_TRACE(zmax);
    const Extended log_zmax = log(Extended(zmax));
    const detail::LevelSteps steps = steps_for(zmax);
    ASSERT_GT(steps.count, 0);
    for (std::int32_t n = 0; n < steps.count; ++n) {
      const std::int32_t level = steps.base_level + n + 1;
      double below = steps.threshold[static_cast<std::size_t>(n)];
      double above = below;
      for (int k = 0; k < 64; ++k) {
        ASSERT_GE(detail::exact_level(above, log_zmax), level);
        below = std::nextafter(below, 0.0);
        ASSERT_LT(detail::exact_level(below, log_zmax), level);
        above = std::nextafter(above, 1e308);
      }
    }
  }
}

}  // namespace
}  // namespace engine
