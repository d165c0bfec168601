// The surrogate test's cost on the full run (5000 Henon values, lag 1,
// dimensions 1 to 10): 39 surrogates made by each method, alone and in
// parallel; the engine counting the data once; and the 39 IAAFT surrogates
// made and counted, which is what the test adds to a count of the data.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "support/series.h"
#include "surrogates/surrogate_counts.h"
#include "surrogates/surrogates.h"

namespace {

constexpr std::size_t kValues = 5000;
constexpr std::int64_t kSurrogates = 39;
constexpr std::int32_t kMaxDimension = 10;

// The x component of the Henon map, a = 1.4, b = 0.3.
const std::vector<double>& henon() {
  static const std::vector<double> x = test_support::henon_series(kValues);
  return x;
}

// 39 surrogates of one method, one after the other in one thread.
void BM_Surrogates(benchmark::State& state, surrogates::Method method) {
  const surrogates::SurrogateMaker maker(henon(), method);
  std::int64_t iterations = 0;
  for (auto _ : state) {
    for (std::int64_t k = 0; k < kSurrogates; ++k) {
      const surrogates::Surrogate s =
          maker.make(1, static_cast<std::uint64_t>(k));
      iterations += s.iterations;
      benchmark::DoNotOptimize(s.values.data());
    }
  }
  state.counters["rounds/surrogate"] =
      benchmark::Counter(static_cast<double>(iterations) /
                         static_cast<double>(kSurrogates * state.iterations()));
}
BENCHMARK_CAPTURE(BM_Surrogates, shuffle, surrogates::Method::shuffle)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Surrogates, ft, surrogates::Method::ft)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Surrogates, iaaft, surrogates::Method::iaaft)
    ->Unit(benchmark::kMillisecond);

// 39 IAAFT surrogates on every core (engine::default_threads()).
void BM_IaaftParallel(benchmark::State& state) {
  const surrogates::SurrogateMaker maker(henon(), surrogates::Method::iaaft);
  const int threads = engine::default_threads();
  for (auto _ : state) {
    std::atomic<std::int64_t> next{0};
    const auto work = [&] {
      for (std::int64_t k = next++; k < kSurrogates; k = next++) {
        benchmark::DoNotOptimize(
            maker.make(1, static_cast<std::uint64_t>(k)).values.data());
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_IaaftParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine counting the data at dimensions 1 to 10: the test's unit cost.
void BM_CountData(benchmark::State& state) {
  const std::vector<double>& x = henon();
  for (auto _ : state) {
    for (std::int32_t dim = 1; dim <= kMaxDimension; ++dim) {
      engine::PairSet set;
      set.x = x;
      set.dim = dim;
      set.vectors = static_cast<std::int64_t>(x.size()) - (dim - 1);
      set.zmax = engine::find_zmax(x, 1, dim, set.vectors);
      benchmark::DoNotOptimize(engine::count_pairs(set));
    }
  }
}
BENCHMARK(BM_CountData)->Unit(benchmark::kMillisecond)->UseRealTime();

// 39 IAAFT surrogates made and counted at dimensions 1 to 10, every core.
void BM_IaaftCounts(benchmark::State& state) {
  surrogates::CountOptions options;
  for (std::int32_t dim = 1; dim <= kMaxDimension; ++dim) {
    options.dims.push_back(dim);
  }
  const surrogates::SurrogateRequest request{surrogates::Method::iaaft,
                                             kSurrogates, 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        surrogates::count_surrogates(henon(), request, options));
  }
}
BENCHMARK(BM_IaaftCounts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
