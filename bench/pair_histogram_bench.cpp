// The pair counters, straightforward and fast, on the full run (5000 Henon
// values, lag 1, dimensions 1 to 10) and on a small one (1000 values, lag 3,
// dimensions 1 to 3). Prints the time per pair-dimension and, at the end, how
// many times faster each fast path is than the straightforward counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/detail/pair_histogram_kernel.h"
#include "analysis/pair_histogram.h"

namespace {

using analysis::kLevelCount;
using analysis::kMaxDim;
using analysis::kMaxValues;
using analysis::detail::KernelPath;

// The x component of the Henon map, a = 1.4, b = 0.3.
std::array<double, kMaxValues> henon_series() {
  std::array<double, kMaxValues> x{};
  double a = 0.1;
  double b = 0.0;
  for (double& value : x) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    value = a;
  }
  return x;
}

struct Workload {
  std::int32_t np;
  std::int32_t lag;
  std::int32_t dim_lo;
  std::int32_t dim_hi;
};

constexpr Workload kFullRun = {5000, 1, 1, 10};
constexpr Workload kSmallRun = {1000, 3, 1, 3};

// Counts every dimension of the workload once; returns the pair-dimensions.
std::int64_t count_run(const Workload& w, KernelPath path) {
  static const std::array<double, kMaxValues> x = henon_series();
  static const analysis::LevelGrid grid = analysis::build_levels();
  static std::array<double, kMaxValues> dist;
  constexpr std::array<std::int32_t, kMaxDim> kSteps = {1, 1, 1, 1, 1,
                                                        1, 1, 1, 1, 1};
  std::int64_t pairs = 0;
  for (std::int32_t dim = w.dim_lo; dim <= w.dim_hi; ++dim) {
    const analysis::ZmaxResult z =
        analysis::find_zmax(x, w.np, w.lag, kSteps, dim);
    const analysis::PairInput input{x,      w.lag,  dim,           z.nj,
                                    z.istp, z.zmax, grid.bin_width};
    std::array<float, kLevelCount> row{};
    if (path == KernelPath::reference) {
      analysis::count_pairs_reference(input, dist, row);
    } else {
      analysis::detail::count_pairs_fast(input, dist, row, {path});
    }
    benchmark::DoNotOptimize(row);
    pairs += static_cast<std::int64_t>(z.nj) * (z.nj - 1) / 2;
  }
  return pairs;
}

void run(benchmark::State& state, Workload w, KernelPath path) {
  std::int64_t pairs = 0;
  for (auto _ : state) pairs = count_run(w, path);
  // Seconds per pair-dimension, shown in ns by the reporter's scaling.
  state.counters["per_pair_dim"] =
      benchmark::Counter(static_cast<double>(pairs),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

// Keeps the real time of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter()
      : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration) {
        seconds_[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() {
    std::ostream& out = GetOutputStream();
    for (const char* workload : {"full_run", "small_run"}) {
      const auto reference =
          seconds_.find(std::string("reference/") + workload);
      if (reference == seconds_.end()) continue;
      for (const char* path : {"best", "portable"}) {
        const auto fast = seconds_.find(std::string(path) + "/" + workload);
        if (fast == seconds_.end()) continue;
        char line[128];
        std::snprintf(line, sizeof line,
                      "%s: %s is %.1f times faster than reference\n", workload,
                      path, reference->second / fast->second);
        out << line;
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // The straightforward full run takes seconds: a few iterations suffice.
  benchmark::RegisterBenchmark("reference/full_run", run, kFullRun,
                               KernelPath::reference)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("best/full_run", run, kFullRun, KernelPath::best)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("portable/full_run", run, kFullRun,
                               KernelPath::portable)
      ->Unit(benchmark::kMillisecond);
  for (const char* name :
       {"reference/small_run", "best/small_run", "portable/small_run"}) {
    const std::string label(name);
    const KernelPath path = label.starts_with("reference")
                                ? KernelPath::reference
                            : label.starts_with("best") ? KernelPath::best
                                                        : KernelPath::portable;
    benchmark::RegisterBenchmark(name, run, kSmallRun, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
