// The straightforward counter (one logarithm per pair) on a Henon series, one
// thread: the yardstick the count benchmark divides by.
//   count_reference_bench N   -> "ns_per_pair_dimension 56.1"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "support/series.h"

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 2000;
  if (n < 20) {
    std::fprintf(stderr, "usage: count_reference_bench N (N >= 20)\n");
    return 2;
  }
  const std::vector<double> x =
      test_support::henon_series(static_cast<std::size_t>(n));
  engine::Options options;
  options.path = engine::Path::reference;
  options.threads = 1;
  long long pair_dimensions = 0;
  long long checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t m = 1; m <= 10; ++m) {
    engine::PairSet set;
    set.x = x;
    set.dim = m;
    set.vectors = n - (m - 1);
    set.zmax = engine::find_zmax(x, 1, m, set.vectors);
    const engine::Counts counts = engine::count_pairs(set, options);
    pair_dimensions += engine::pair_count(set);
    checksum += counts[74];
  }
  const std::chrono::duration<double, std::nano> took =
      std::chrono::steady_clock::now() - start;
  std::printf("ns_per_pair_dimension %.3f\n", took.count() / pair_dimensions);
  std::fprintf(stderr, "(level 75 holds %lld pairs in all)\n", checksum);
  return 0;
}
