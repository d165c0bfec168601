// The path choice of counts below a bound against measured times: for each
// series file, bound and dimension, the estimate's terms (the search's
// work, its runs, its building, the pairs), the path --below-path auto
// takes, and the seconds of the search and of the all-pairs counter forced
// in turn, on the same set and thread count (the counts must agree below
// the bound). A row whose choice is the slower path by more than 10 % is
// marked "slower".
//
//   below_choice_bench THREADS DIM_LAST RATIO[,RATIO...] NAME=FILE...
//     (FILE: one value per line; lag 1, every pair, the centred scale)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/detail/bounded.h"
#include "engine/engine.h"
#include "engine/grid.h"
#include "engine/scale.h"

namespace {

std::vector<double> read_values(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

std::vector<double> ratios_of(const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    out.push_back(std::strtod(item.c_str(), nullptr));
  }
  return out;
}

// Seconds of one count below the bound on the given path, its counts out.
double timed(const engine::PairSet& set, std::int32_t below,
             engine::BelowPath path, int threads, engine::BelowCounts& out) {
  engine::Options options;
  options.threads = threads;
  options.below_path = path;
  const auto start = std::chrono::steady_clock::now();
  out = engine::count_pairs_below(set, below, options);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s THREADS DIM_LAST RATIO[,RATIO...] NAME=FILE...\n",
                 argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const int dim_last = std::atoi(argv[2]);
  const std::vector<double> ratios = ratios_of(argv[3]);
  std::printf("%-7s %6s %3s %12s %12s %10s %10s %7s %6s %9s %9s %s\n", "series",
              "r/rmax", "m", "pairs", "work", "runs", "build", "est", "path",
              "search s", "all s", "verdict");
  int slower = 0;
  for (int f = 4; f < argc; ++f) {
    const std::string arg = argv[f];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::vector<double> x = read_values(arg.substr(eq + 1));
    for (int m = 1; m <= dim_last; ++m) {
      engine::PairSet set;
      set.x = x;
      set.dim = m;
      set.vectors = static_cast<std::int64_t>(x.size()) - (m - 1);
      set.zmax = engine::largest_squared_norm(x, 1, m, set.vectors,
                                              engine::series_mean(x),
                                              engine::Norm::euclidean);
      // Every pair takes the same time whatever the bound.
      engine::BelowCounts every;
      const std::int32_t first = engine::level_below_ratio(ratios.front());
      const double all_pairs =
          timed(set, first, engine::BelowPath::all_pairs, threads, every);
      for (const double ratio : ratios) {
        const std::int32_t below = engine::level_below_ratio(ratio);
        const std::optional<engine::detail::BelowCost> cost =
            engine::detail::below_cost(set, below, threads);
        engine::Options options;
        options.threads = threads;
        const engine::BelowPlan plan = engine::plan_below(set, below, options);
        engine::BelowCounts searched;
        const double search =
            timed(set, below, engine::BelowPath::search, threads, searched);
        engine::BelowCounts expected;
        (void)timed(set, below, engine::BelowPath::all_pairs, 1, expected);
        const bool same = searched.counts == expected.counts &&
                          searched.above == expected.above;
        const double chosen = plan.search ? search : all_pairs;
        const double other = plan.search ? all_pairs : search;
        const char* verdict = !same                  ? "COUNTS DIFFER"
                              : chosen > 1.1 * other ? "slower"
                                                     : "ok";
        if (!same || chosen > 1.1 * other) ++slower;
        const double pairs = static_cast<double>(plan.pairs);
        std::printf(
            "%-7s %6.2f %3d %12lld %12lld %10lld %10.3g %7.3f %6s %9.3f %9.3f "
            "%s%s\n",
            name.c_str(), ratio, m, static_cast<long long>(plan.pairs),
            static_cast<long long>(cost ? cost->work : 0),
            static_cast<long long>(cost ? cost->runs : 0),
            cost ? cost->build : 0.0, cost ? cost->total / pairs : 0.0,
            plan.search ? "search" : "all", search, all_pairs, verdict,
            cost && cost->sweep ? " (sweep)" : "");
        std::fflush(stdout);
      }
    }
  }
  return slower > 0 ? 1 : 0;
}
