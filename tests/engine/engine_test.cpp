// count_pairs against the reference on what the interactive program never
// counts (windows, long series, high dimensions, the max norm), tiles that
// add up to the whole, and the same counts and errors on any number of
// threads.
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "engine/detail/exact.h"
#include "engine/detail/helper_pool.h"
#include "engine/detail/kernel.h"
#include "support/series.h"

namespace engine {
namespace {

using Kind = MathError::Kind;
using Series = std::vector<double>;

Series henon(std::size_t n) { return test_support::henon_series(n); }

Series noise(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  Series values(n);
  for (double& value : values) {
    value = std::normal_distribution<double>(0.0, 1.0)(random);
  }
  return values;
}

// Values on a few levels: many pairs at equal distances, right on the steps
// of a grid whose scale is a power of two away.
Series near_steps(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  Series values(n);
  for (double& value : values) {
    value = std::ldexp(1.0, static_cast<int>(random() % 9) - 4) *
            (1.0 + 0x1p-52 * static_cast<double>(random() % 3));
  }
  return values;
}

// Spikes of v^2 = T/2, T a level step of zmax = 1 (x(1) = 1), nudged by a
// few units and far enough apart that a vector holds at most one: most
// pairs of vectors with spikes lie within a few units of T, where only the
// exact path decides.
Series on_a_step(std::size_t n, std::int32_t dim) {
  const double threshold =
      detail::find_level_steps(extended::Extended(0.0), detail::kGuardBand)
          .threshold[62];
  Series values(n, 0.0);
  values[0] = 1.0;
  std::int32_t j = 0;
  for (std::size_t pos = static_cast<std::size_t>(dim) + 2; pos < n;
       pos += static_cast<std::size_t>(dim) + 1, ++j) {
    const long double nudge = static_cast<long double>(j % 17 - 8) * 0x1p-53L;
    values[pos] = static_cast<double>(
        sqrtl(static_cast<long double>(threshold) / 2.0L * (1.0L + nudge)));
  }
  return values;
}

PairSet make_set(const Series& x, std::int64_t lag, std::int32_t dim,
                 std::int64_t theiler = 0, Norm norm = Norm::euclidean,
                 double zmax = 0.0) {
  PairSet set;
  set.x = x;
  set.lag = lag;
  set.dim = dim;
  set.vectors = std::ssize(x) - (dim - 1) * lag;
  set.theiler = theiler;
  set.norm = norm;
  // The centred scale is the caller's choice; any positive one will do.
  set.zmax = zmax > 0.0 ? zmax : find_zmax(x, lag, dim, set.vectors);
  return set;
}

Counts reference(const PairSet& set, const Tile& tile) {
  Counts counts{};
  std::vector<double> dist;
  detail::count_tile_reference(set, tile, dist, counts);
  return counts;
}

Counts reference(const PairSet& set) {
  return reference(set, {0, set.vectors, 0, set.vectors});
}

Options with_threads(int threads, Path path = Path::best) {
  Options options;
  options.threads = threads;
  options.path = path;
  return options;
}

std::int64_t sum(const Counts& counts) {
  std::int64_t total = 0;
  for (const std::int64_t c : counts) total += c;
  return total;
}

std::vector<Path> fast_paths() { return {Path::best, Path::portable}; }

// Windows, long series, every norm: the production counter on all threads
// and on one, both paths, against the reference.
TEST(CountPairs, SameAsTheReference) {
  struct Case {
    const char* name;
    Series x;
    std::int64_t lag;
    std::int32_t dim;
    std::int64_t theiler;
    Norm norm;
  };
  // clang-format off
  const Case cases[] = {
      // name                   series              lag dim window norm
      {"window 1",              henon(900),         1,  3,  1,     Norm::euclidean},
      {"window 37",             henon(900),         1,  5,  37,    Norm::euclidean},
      {"window 37 lag 3",       noise(900, 1),      3,  4,  37,    Norm::euclidean},
      {"window past half",      henon(900),         1,  2,  600,   Norm::euclidean},
      {"window past the end",   henon(300),         1,  2,  400,   Norm::euclidean},
      {"max norm",              henon(900),         1,  6,  0,     Norm::max},
      {"max norm window",       noise(900, 2),      2,  3,  11,    Norm::max},
      {"dim 32",                noise(600, 3),      1,  32, 0,     Norm::euclidean},
      {"dim 32 max window",     henon(600),         2,  32, 5,     Norm::max},
      {"dim 17 lag 4",          henon(600),         4,  17, 3,     Norm::euclidean},
      // Longer than the interactive program reads, longer than a block.
      {"n 9000 dim 1",          henon(9000),        1,  1,  0,     Norm::euclidean},
      {"n 9000 dim 5 window",   noise(9000, 4),     1,  5,  100,   Norm::euclidean},
      {"n 9000 dim 3 lag 2 max", henon(9000),       2,  3,  0,     Norm::max},
  };
  // clang-format on
  for (const Case& c : cases) {
    const PairSet set = make_set(c.x, c.lag, c.dim, c.theiler, c.norm);
    // The reference on all threads: the oracle of the longer cases too.
    const Counts expected = count_pairs(set, with_threads(0, Path::reference));
    EXPECT_EQ(sum(expected), pair_count(set)) << c.name;
    if (std::ssize(c.x) < 1000) {
      EXPECT_EQ(expected, reference(set)) << c.name;
    }
    for (const Path path : fast_paths()) {
      for (const int threads : {1, 0}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (path == Path::portable ? " portable" : "")
                     << " threads " << threads);
        EXPECT_EQ(count_pairs(set, with_threads(threads, path)), expected);
      }
    }
  }
}

// Cuts of [0, vectors) at the given fractions.
std::vector<std::int64_t> cuts(std::int64_t vectors,
                               std::vector<double> fractions) {
  std::vector<std::int64_t> at = {0};
  for (const double f : fractions) {
    at.push_back(static_cast<std::int64_t>(f * static_cast<double>(vectors)));
  }
  at.push_back(vectors);
  return at;
}

// Rectangles of any shape, some across the diagonal, some wholly below it,
// partition the triangle: their counts add up to the whole.
TEST(Tiles, UnevenPartitionsAddUpToTheWhole) {
  const Series x = henon(2100);
  for (const std::int64_t theiler : {0, 3, 250}) {
    for (const Norm norm : {Norm::euclidean, Norm::max}) {
      const PairSet set = make_set(x, 1, 4, theiler, norm);
      const Counts whole = count_pairs(set);
      const std::vector<std::int64_t> rows =
          cuts(set.vectors, {0.01, 0.013, 0.3, 0.31, 0.77});
      const std::vector<std::int64_t> partners =
          cuts(set.vectors, {0.2, 0.5, 0.501, 0.9});
      for (const Path path : {Path::best, Path::portable, Path::reference}) {
        SCOPED_TRACE(testing::Message() << "window " << theiler << " path "
                                        << static_cast<int>(path));
        Counts total{};
        std::int64_t pairs = 0;
        for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
          for (std::size_t p = 0; p + 1 < partners.size(); ++p) {
            const Tile tile{rows[r], rows[r + 1], partners[p], partners[p + 1]};
            const Counts part = count_tile(set, tile, with_threads(1, path));
            EXPECT_EQ(sum(part), pair_count(set, tile));
            pairs += pair_count(set, tile);
            for (std::size_t l = 0; l < total.size(); ++l) total[l] += part[l];
          }
        }
        EXPECT_EQ(pairs, pair_count(set));
        EXPECT_EQ(total, whole);
      }
      // A tile against the reference on the same tile.
      const Tile odd{17, 1333, 400, 2001};
      EXPECT_EQ(count_tile(set, odd), reference(set, odd));
    }
  }
}

TEST(Tiles, SplitPairsPartitionsInOrder) {
  const Series x = henon(3000);
  for (const std::int64_t theiler : {0, 10, 2990, 5000}) {
    const PairSet set = make_set(x, 1, 2, theiler);
    for (const std::int64_t parts : {1, 2, 7, 64, 5000}) {
      SCOPED_TRACE(testing::Message()
                   << "window " << theiler << " parts " << parts);
      const std::vector<Tile> tiles = split_pairs(set, parts);
      std::int64_t next_row = 0;
      std::int64_t pairs = 0;
      std::int64_t largest = 0;
      Counts total{};
      for (const Tile& tile : tiles) {
        EXPECT_EQ(tile.ref_begin, next_row);
        next_row = tile.ref_end;
        pairs += pair_count(set, tile);
        largest = std::max(largest, pair_count(set, tile));
        const Counts part = count_tile(set, tile);
        for (std::size_t l = 0; l < total.size(); ++l) total[l] += part[l];
      }
      EXPECT_EQ(next_row, set.vectors);
      EXPECT_EQ(pairs, pair_count(set));
      EXPECT_EQ(total, count_pairs(set));
      // Nearly equal: none much above its share (plus one row).
      EXPECT_LE(largest, pair_count(set) / parts + set.vectors);
    }
  }
}

// The halves are the set's own vectors: their pairs are the tiles within
// each half, and with the tile across they make up the whole set.
TEST(Tiles, HalvesAreTheTilesWithinEachHalf) {
  const Series x = henon(1201);
  struct Case {
    std::int64_t lag;
    std::int32_t dim;
    std::int64_t theiler;
  };
  // Odd and even vector counts; a window within a half, one as long as a
  // half (no pairs within it), lags that shift the second half's values.
  for (const Case c : {Case{1, 1, 0}, Case{1, 4, 0}, Case{7, 3, 5},
                       Case{3, 10, 40}, Case{1, 2, 600}}) {
    SCOPED_TRACE(testing::Message() << "lag " << c.lag << " dim " << c.dim
                                    << " window " << c.theiler);
    const PairSet set = make_set(x, c.lag, c.dim, c.theiler);
    const Halves parts = halves(set);
    const std::int64_t h = set.vectors / 2;
    const std::int64_t v = set.vectors;
    EXPECT_EQ(parts.first.vectors, h);
    EXPECT_EQ(parts.second.vectors, v - h);
    const Counts first = count_pairs(parts.first);
    const Counts second = count_pairs(parts.second);
    EXPECT_EQ(first, count_tile(set, {0, h, 0, h}));
    EXPECT_EQ(second, count_tile(set, {h, v, h, v}));
    const Counts across = count_tile(set, {0, h, h, v});
    EXPECT_EQ(pair_count(parts.first) + pair_count(parts.second) +
                  pair_count(set, {0, h, h, v}),
              pair_count(set));
    Counts total{};
    for (std::size_t l = 0; l < total.size(); ++l) {
      total[l] = first[l] + second[l] + across[l];
    }
    EXPECT_EQ(total, count_pairs(set));
  }
}

// The same counts on any number of threads, on series of every kind.
TEST(Threads, SameCountsOnAnyNumberOfThreads) {
  Series overflowing = henon(3000);
  overflowing[1234] = 1e200;  // its pairs overflow: every count must fail
  Series huge_but_finite = henon(3000);
  huge_but_finite[2999] = 1e152;  // beyond the table, by the exact path
  const std::pair<const char*, Series> kinds[] = {
      {"chaotic", henon(3000)},
      {"noisy", noise(3000, 5)},
      {"near steps", near_steps(3000, 6)},
      {"overflowing", overflowing},
      {"huge", huge_but_finite},
      {"on a step", on_a_step(3000, 4)},
  };
  const Series clean = henon(3000);
  for (const auto& [name, x] : kinds) {
    for (const std::int32_t dim : {1, 4, 10}) {
      // Series with huge values take the clean one's zmax: theirs overflows.
      const bool huge =
          std::string(name) == "overflowing" || std::string(name) == "huge";
      PairSet set = make_set(huge ? clean : x, 1, dim);
      set.x = x;
      std::optional<Counts> first;
      std::optional<Kind> first_error;
      for (const int threads : {1, 2, 3, 7, 0}) {
        for (const Path path : fast_paths()) {
          SCOPED_TRACE(testing::Message()
                       << name << " dim " << dim << " threads " << threads);
          std::optional<Counts> counts;
          std::optional<Kind> error;
          try {
            counts = count_pairs(set, with_threads(threads, path));
          } catch (const MathError& e) {
            error = e.kind();
          }
          if (threads == 1 && path == Path::best) {
            first = counts;
            first_error = error;
          }
          EXPECT_EQ(counts, first);
          EXPECT_EQ(error, first_error);
        }
      }
      if (std::string(name) == "overflowing") {
        EXPECT_EQ(first_error, Kind::overflow);
      } else {
        EXPECT_EQ(sum(*first), pair_count(set));
      }
      if (std::string(name) == "on a step" && dim == 4) {
        EXPECT_EQ(first, reference(set));
        detail::KernelStats stats;
        detail::count_tile_fast(set, {0, set.vectors, 0, set.vectors}, {},
                                &stats);
        EXPECT_GT(stats.exact_pairs, 10000);  // the exact path really ran
      }
    }
  }
}

// Several sets counted by one team: each set's counts, or its error, are
// what counting it alone gives, whatever the sizes and the order of the
// sets (their blocks shrink towards the end of the job) and the threads.
TEST(Threads, SetsOfOneJobAreCountedAsAlone) {
  const Series x = henon(4000);
  const Series short_x = henon(300);
  Series overflowing = henon(2000);
  overflowing[1500] = 1e200;
  std::vector<PairSet> sets;
  for (const std::int32_t dim : {1, 2, 5, 10})
    sets.push_back(make_set(x, 1, dim));
  sets.push_back(make_set(x, 3, 4, 50, Norm::max));  // a window, the max norm
  sets.push_back(make_set(short_x, 1, 2));           // few pairs
  PairSet failing = make_set(henon(2000), 1, 3);
  failing.x = overflowing;
  sets.push_back(failing);
  PairSet without_scale = make_set(short_x, 1, 3);
  without_scale.zmax = 0.0;  // counted apart, in order
  sets.push_back(without_scale);
  PairSet empty = make_set(short_x, 1, 1);
  empty.vectors = 1;
  sets.push_back(empty);
  sets.push_back(make_set(x, 1, 7));  // a large set last

  std::vector<SetCounts> alone;
  for (const PairSet& set : sets) {
    SetCounts one;
    try {
      one.counts = count_pairs(set, with_threads(1));
    } catch (const MathError&) {
      one.error = std::current_exception();
    }
    alone.push_back(one);
  }
  for (const int threads : {1, 2, 7, 15, 0}) {
    SCOPED_TRACE(threads);
    const std::vector<SetCounts> together =
        count_pair_sets(sets, with_threads(threads));
    ASSERT_EQ(together.size(), sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(together[k].error != nullptr, alone[k].error != nullptr);
      if (!alone[k].error) {
        EXPECT_EQ(together[k].counts, alone[k].counts);
      }
    }
  }
  EXPECT_TRUE(alone[6].error);  // the overflowing set
  EXPECT_TRUE(alone[7].error);  // the logarithm of zero
}

// The dimensions of one series are counted in one pass (a running sum over
// the components gives every dimension's distance); each must still get
// what counting it alone gives: series whose pairs sit on the steps (the
// flagged pairs and the exact path), vectors that end where corrsum's and
// corrsum-count's do, lags, windows, the max norm, a first dimension
// above one, dimensions past the templated kernels, and any threads.
TEST(Threads, DimensionsOfOneSeriesAsAlone) {
  struct Case {
    const char* name;
    Series x;
    std::int64_t lag;
    std::int32_t dim1;
    std::int32_t dim2;
    std::int64_t theiler;
    Norm norm;
    bool corrsum_vectors;  // n - dim * lag, else n - (dim - 1) * lag
    double zmax = 0.0;     // 0: the largest squared norm
  };
  // Every difference the whole spread, in every dimension: the largest s'
  // the values allow, in the group's highest bins. Then the same beyond the
  // binary64 range of y = s'^4, and all within eps, in its lowest bin.
  const auto spread_ends = [](std::size_t n, double v) {
    Series values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = i % 2 == 0 ? v : -v;
    values[n / 2] = v / 3;  // some pairs below the top
    return values;
  };
  const auto scaled = [](Series values, double factor) {
    for (double& value : values) value *= factor;
    return values;
  };
  const Case cases[] = {
      {"henon", henon(3000), 1, 1, 10, 0, Norm::euclidean, true},
      {"spread's ends", spread_ends(1500, 1.0), 1, 1, 10, 0, Norm::euclidean,
       true},
      {"spread's ends max", spread_ends(1500, 3.0), 1, 1, 10, 0, Norm::max,
       true},
      {"spread's ends beyond y", spread_ends(1500, 0x1p480), 1, 1, 10, 0,
       Norm::euclidean, true, 1.0},
      {"within eps", scaled(henon(1500), 1e-6), 1, 1, 10, 0, Norm::euclidean,
       true, 1e-16},
      {"henon lag 3", henon(2500), 3, 1, 10, 0, Norm::euclidean, false},
      {"noise window", noise(2000, 3), 2, 2, 6, 40, Norm::euclidean, true},
      {"max norm", henon(2000), 1, 1, 10, 5, Norm::max, false},
      {"near steps", near_steps(1500, 5), 1, 1, 8, 0, Norm::euclidean, true},
      {"near steps max", near_steps(1500, 6), 2, 3, 7, 0, Norm::max, false},
      {"on a step", on_a_step(2000, 4), 1, 3, 5, 0, Norm::euclidean, false},
      {"high dimensions", henon(1200), 1, 9, 14, 0, Norm::euclidean, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PairSet> sets;
    for (std::int32_t dim = c.dim1; dim <= c.dim2; ++dim) {
      PairSet set = make_set(c.x, c.lag, dim, c.theiler, c.norm, c.zmax);
      if (c.corrsum_vectors) set.vectors -= c.lag;
      sets.push_back(set);
    }
    std::vector<Counts> alone;
    for (const PairSet& set : sets) {
      alone.push_back(count_pairs(set, with_threads(1)));
    }
    for (const int threads : {1, 2, 7, 0}) {
      SCOPED_TRACE(threads);
      const std::vector<SetCounts> together =
          count_pair_sets(sets, with_threads(threads));
      for (std::size_t k = 0; k < sets.size(); ++k) {
        SCOPED_TRACE(sets[k].dim);
        ASSERT_FALSE(together[k].error);
        EXPECT_EQ(together[k].counts, alone[k]);
      }
    }
  }
}

// The caller's work beside the count runs once, in the calling thread,
// with sets to count or none, on one thread or many; what it throws comes
// back once the count is done (the helpers are not left running on the
// caller's job), and the next count runs as before.
TEST(Threads, WorkBesideTheCountRunsOnceInTheCaller) {
  const Series x = henon(3000);
  const std::vector<PairSet> some = {make_set(x, 1, 2), make_set(x, 1, 3)};
  const std::vector<PairSet> none;
  for (const auto* sets : {&some, &none}) {
    for (const int threads : {1, 4, 0}) {
      SCOPED_TRACE(testing::Message()
                   << sets->size() << " sets, " << threads << " threads");
      int calls = 0;
      std::thread::id caller;
      Options options = with_threads(threads);
      options.meanwhile = [&] {
        ++calls;
        caller = std::this_thread::get_id();
      };
      const std::vector<SetCounts> counts = count_pair_sets(*sets, options);
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(caller, std::this_thread::get_id());
      for (std::size_t k = 0; k < sets->size(); ++k) {
        EXPECT_EQ(counts[k].counts, count_pairs((*sets)[k], with_threads(1)));
      }
      options.meanwhile = [] { throw std::runtime_error("report failed"); };
      EXPECT_THROW(count_pair_sets(*sets, options), std::runtime_error);
    }
  }
}

// With zmax = 0 the sequential order decides: an overflow among the first
// reference vector's distances comes before the logarithm, a later one
// after it.
TEST(Threads, ErrorOfTheSequentialOrder) {
  struct Case {
    std::size_t at;  // where 1e200 goes
    std::int64_t theiler;
    double zmax;
    Kind error;
  };
  const Case cases[] = {
      {0, 0, 0.0, Kind::overflow},     // in the first vector's distances
      {2999, 0, 0.0, Kind::overflow},  // the last vector: the first's partner
      // Outside the first vector's window: its levels come first.
      {5, 10, 0.0, Kind::log_of_zero},
      {5, 10, 2.0, Kind::overflow},
      {1500, 10, 2.0, Kind::overflow},
  };
  for (const Case& c : cases) {
    Series x = henon(3000);
    x[c.at] = 1e200;
    PairSet set;
    set.x = x;
    set.vectors = 3000;
    set.theiler = c.theiler;
    set.zmax = c.zmax;
    for (const int threads : {1, 2, 7, 0}) {
      for (const Path path : {Path::best, Path::portable, Path::reference}) {
        SCOPED_TRACE(testing::Message() << "at " << c.at << " zmax " << c.zmax
                                        << " threads " << threads);
        try {
          count_pairs(set, with_threads(threads, path));
          ADD_FAILURE() << "no error";
        } catch (const MathError& error) {
          EXPECT_EQ(error.kind(), c.error);
        }
      }
    }
  }
}

TEST(Threads, ProgressFromTheCallingThreadOnly) {
  const Series x = henon(6000);
  const PairSet set = make_set(x, 1, 3);
  const std::thread::id caller = std::this_thread::get_id();
  std::int64_t last = -1;
  int calls = 0;
  Options options = with_threads(4);
  options.progress = [&](std::int64_t done, std::int64_t total) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(total, pair_count(set));
    EXPECT_GE(done, last);
    EXPECT_LE(done, total);
    last = done;
    ++calls;
  };
  count_pairs(set, options);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(last, pair_count(set));
}

// Several counts at once, each on several threads (one has the process's
// helper threads, the others their own), and a count in a child process,
// where the parent's helper threads do not exist.
TEST(Threads, ConcurrentCallsAndForkedChildren) {
  const Series x = henon(3000);
  const PairSet set = make_set(x, 1, 5);
  const Counts expected = count_pairs(set, with_threads(1));
  EXPECT_EQ(count_pairs(set, with_threads(6)), expected);  // starts helpers
  std::vector<Counts> results(4);
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < results.size(); ++k) {
    callers.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round) {
        results[k] = count_pairs(set, with_threads(5));
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const Counts& counts : results) EXPECT_EQ(counts, expected);

#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer does not follow a threaded fork";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(count_pairs(set, with_threads(4)) == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Helper threads start in the background and join a job under way: every
// share of the work is done once, by whichever threads are up, and the
// counts stay the same, with the threads started early or not, fewer or
// more of them than the job asks for, and pools that end while they still
// start threads.
TEST(Threads, HelpersJoinAJobUnderWay) {
  const Series x = henon(3000);
  const PairSet set = make_set(x, 1, 4);
  const Counts expected = count_pairs(set, with_threads(1));
  const int cores = default_threads();
  for (const auto& [early, threads] :
       {std::pair{0, 3}, {2, cores}, {cores, 2}, {cores, cores}, {0, cores}}) {
    SCOPED_TRACE(testing::Message() << early << " early, " << threads);
    if (early > 0) start_threads(early);
    EXPECT_EQ(count_pairs(set, with_threads(threads)), expected);
  }
  // More threads than cores: a pool of its own each time, destroyed at the
  // end of the job, often before all its threads are up.
  for (int round = 0; round < 40; ++round) {
    constexpr int kItems = 500;
    std::vector<std::atomic<int>> done(kItems);
    std::atomic<int> next{0};
    std::atomic<int> slots_seen{0};
    const int threads = cores + 3;
    detail::run_on_threads(
        threads,
        [&](int slot) {
          EXPECT_GE(slot, 0);
          EXPECT_LT(slot, threads);
          slots_seen.fetch_or(slot == 0 ? 1 : 0);
          for (int i; (i = next.fetch_add(1)) < kItems;) done[i].fetch_add(1);
        },
        nullptr, std::chrono::milliseconds(50));
    EXPECT_EQ(slots_seen.load(), 1);  // the caller's share ran
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(done[i].load(), 1) << i;
  }
}

TEST(Threads, ParallelForCoversEachItemOnce) {
  for (const std::int64_t n : {0, 1, 255, 256, 1000}) {
    for (const std::int64_t grain : {1, 7, 256}) {
      for (const int threads : {1, 4, 0}) {
        SCOPED_TRACE(testing::Message()
                     << n << " items, grain " << grain << ", " << threads);
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
        parallel_for(
            n, grain,
            [&](std::int64_t begin, std::int64_t end) {
              EXPECT_LE(end - begin, grain);
              for (std::int64_t i = begin; i < end; ++i) {
                seen[static_cast<std::size_t>(i)].fetch_add(1);
              }
            },
            threads);
        for (const std::atomic<int>& s : seen) ASSERT_EQ(s.load(), 1);
      }
    }
  }
}

// CORRSUM_THREADS when set, else the processors of the affinity mask.
TEST(Threads, DefaultThreads) {
  const char* saved = std::getenv("CORRSUM_THREADS");
  const std::string restore = saved ? saved : "";
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  // The variable is read as every number is: decimal digits, no blanks, no
  // clamping. A value the engine cannot use gives every core here, and the
  // message the front doors refuse it with.
  struct Row {
    const char* value;  // nullptr: unset
    int threads;        // of environment_threads()
    const char* error;
  };
  const Row rows[] = {
      {nullptr, 0, ""},
      {"", 0, ""},
      {"3", 3, ""},
      {"+3", 3, ""},
      {"4096", 4096, ""},
      {" 4x", 0, "CORRSUM_THREADS: not a whole number: ' 4x'"},
      {"4 ", 0, "CORRSUM_THREADS: not a whole number: '4 '"},
      {"0x4", 0, "CORRSUM_THREADS: not a whole number: '0x4'"},
      {"zero", 0, "CORRSUM_THREADS: not a whole number: 'zero'"},
      {"0", 0, "CORRSUM_THREADS: outside 1 .. 4096: '0'"},
      {"-2", 0, "CORRSUM_THREADS: outside 1 .. 4096: '-2'"},
      {"4097", 0, "CORRSUM_THREADS: outside 1 .. 4096: '4097'"},
      {"99999999999999999999", 0,
       "CORRSUM_THREADS: too large: '99999999999999999999'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? r.value : "(unset)");
    if (r.value) {
      setenv("CORRSUM_THREADS", r.value, 1);
    } else {
      unsetenv("CORRSUM_THREADS");
    }
    const EnvironmentThreads env = environment_threads();
    EXPECT_EQ(env.threads, r.threads);
    EXPECT_EQ(env.error, r.error);
    EXPECT_EQ(default_threads(), r.threads > 0 ? r.threads : CPU_COUNT(&mask));
  }
  unsetenv("CORRSUM_THREADS");
  // A thread bound to one processor sees one.
  int bound = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof(one), &one) == 0) bound = default_threads();
  }).join();
  EXPECT_EQ(bound, 1);
  if (saved) setenv("CORRSUM_THREADS", restore.c_str(), 1);
}

TEST(PairCount, TilesAndWindows) {
  const Series x(100, 0.0);
  PairSet set;
  set.x = x;
  set.vectors = 10;
  EXPECT_EQ(pair_count(set), 45);
  set.theiler = 2;
  EXPECT_EQ(pair_count(set), 28);  // 7 + 6 + ... + 1
  set.theiler = 9;
  EXPECT_EQ(pair_count(set), 0);
  set.theiler = 2;
  // Rows 1..3 against partners 4..7: (1, 4..7), (2, 5..7), (3, 6..7).
  EXPECT_EQ(pair_count(set, {1, 4, 4, 8}), 9);
  EXPECT_EQ(pair_count(set, {0, 10, 0, 10}), 28);
  EXPECT_EQ(pair_count(set, {5, 10, 0, 5}), 0);      // below the diagonal
  EXPECT_EQ(pair_count(set, {-5, 50, -1, 99}), 28);  // clipped to the set
  // Brute force on a grid of tiles.
  for (std::int64_t rb = 0; rb <= 10; rb += 3) {
    for (std::int64_t pb = 0; pb <= 10; pb += 2) {
      const Tile tile{rb, rb + 4, pb, pb + 5};
      std::int64_t expected = 0;
      for (std::int64_t i = rb; i < std::min<std::int64_t>(rb + 4, 10); ++i) {
        for (std::int64_t j = pb; j < std::min<std::int64_t>(pb + 5, 10); ++j) {
          expected += j - i > set.theiler;
        }
      }
      EXPECT_EQ(pair_count(set, tile), expected) << rb << " " << pb;
    }
  }
}

}  // namespace
}  // namespace engine
