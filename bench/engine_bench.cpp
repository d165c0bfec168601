// The engine's counters side by side: the full run of the interactive
// program (5000 Henon values, lag 1, dimensions 1 to 10) by the
// straightforward counter, by the fast one on 1, 2 and all threads and by
// the portable path; a small run (1000 values, lag 3, dimensions 1 to 3);
// and long series (20,000 and 50,000 values, dimensions 1 to 10) on one
// thread and on all; each also with every dimension counted together
// (count_pair_sets, one pass over the components for all of them). Prints ns
// per pair-dimension and, at the end, the ratios between them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/series.h"

namespace {

using test_support::henon_series;

struct Workload {
  std::int64_t np;
  std::int64_t lag;
  std::int32_t dim_lo;
  std::int32_t dim_hi;
};

constexpr Workload kFullRun = {5000, 1, 1, 10};
constexpr Workload kSmallRun = {1000, 3, 1, 3};

// Counts every dimension of the workload as the interactive program does
// (together: all at once, by count_pair_sets, as corrsum does now; else
// one after the other); returns the pair-dimensions.
std::int64_t count_run(const Workload& w, const engine::Options& options,
                       bool together) {
  static std::map<std::int64_t, std::vector<double>> series;
  std::vector<double>& x = series[w.np];
  if (x.empty()) x = henon_series(static_cast<std::size_t>(w.np));
  std::int64_t pairs = 0;
  std::vector<engine::PairSet> sets;
  for (std::int32_t dim = w.dim_lo; dim <= w.dim_hi; ++dim) {
    engine::PairSet set;
    set.x = x;
    set.lag = w.lag;
    set.dim = dim;
    set.vectors = w.np - dim * w.lag;
    set.zmax = engine::find_zmax(x, w.lag, dim, set.vectors - 1);
    pairs += engine::pair_count(set);
    if (together) {
      sets.push_back(set);
      continue;
    }
    const engine::Counts counts = engine::count_pairs(set, options);
    benchmark::DoNotOptimize(counts);
  }
  if (together) {
    const std::vector<engine::SetCounts> counts =
        engine::count_pair_sets(sets, options);
    benchmark::DoNotOptimize(counts.data());
  }
  return pairs;
}

void run(benchmark::State& state, Workload w, engine::Path path, int threads,
         bool together) {
  engine::Options options;
  options.path = path;
  options.threads = threads;
  std::int64_t pairs = 0;
  for (auto _ : state) pairs = count_run(w, options, together);
  // Seconds per pair-dimension, shown in ns by the reporter's scaling.
  state.counters["per_pair_dim"] =
      benchmark::Counter(static_cast<double>(pairs),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
  state.counters["threads"] = threads > 0 ? threads : engine::default_threads();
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
        const auto per = r.counters.find("per_pair_dim");
        if (per != r.counters.end()) {
          per_pair_dim_[r.run_name.function_name] = per->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios() {
    std::ostream& out = GetOutputStream();
    const auto ratio = [&](const std::string& slow, const std::string& fast,
                           const char* what) {
      const auto a = seconds_.find(slow);
      const auto b = seconds_.find(fast);
      if (a == seconds_.end() || b == seconds_.end()) return;
      char line[160];
      std::snprintf(line, sizeof line, "%-28s %-28s %6.1f times faster (%s)\n",
                    fast.c_str(), slow.c_str(), a->second / b->second, what);
      out << line;
    };
    for (const char* workload : {"full_run", "small_run"}) {
      const std::string w(workload);
      for (const char* fast :
           {"best_1_thread", "best_2_threads", "best_all_threads",
            "portable_1_thread", "portable_all_threads"}) {
        ratio("reference_1_thread/" + w, std::string(fast) + "/" + w,
              "than the straightforward counter");
      }
      ratio("best_1_thread/" + w, "best_all_threads/" + w, "than one thread");
      ratio("best_1_thread/" + w, "best_2_threads/" + w, "than one thread");
    }
    for (const char* w : {"n20000", "n50000"}) {
      ratio(std::string("best_1_thread/") + w,
            std::string("best_all_threads/") + w, "than one thread");
    }
    // The long series against the straightforward counter's time per
    // pair-dimension on the full run (counting them with it would take
    // hours).
    const auto reference = per_pair_dim_.find("reference_1_thread/full_run");
    for (const char* w : {"best_1_thread/n20000", "best_all_threads/n20000",
                          "best_1_thread/n50000", "best_all_threads/n50000"}) {
      const auto fast = per_pair_dim_.find(w);
      if (reference == per_pair_dim_.end() || fast == per_pair_dim_.end()) {
        continue;
      }
      char line[160];
      std::snprintf(line, sizeof line,
                    "%-28s %6.1f times faster per pair-dimension than the "
                    "straightforward counter on the full run\n",
                    w, reference->second / fast->second);
      out << line;
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> per_pair_dim_;
};

void add(const std::string& name, Workload w, engine::Path path, int threads,
         int iterations = 0, bool together = false) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), run, w, path, threads,
                                         together)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
  if (iterations > 0) b->Iterations(iterations);
}

}  // namespace

int main(int argc, char** argv) {
  using engine::Path;
  for (const auto& [label, w] :
       {std::pair{"full_run", kFullRun}, std::pair{"small_run", kSmallRun}}) {
    const std::string suffix = std::string("/") + label;
    // The straightforward full run takes seconds: one iteration suffices.
    add("reference_1_thread" + suffix, w, Path::reference, 1,
        w.np == kFullRun.np ? 1 : 0);
    add("best_1_thread" + suffix, w, Path::best, 1);
    add("best_2_threads" + suffix, w, Path::best, 2);
    add("best_all_threads" + suffix, w, Path::best, 0);
    add("together_1_thread" + suffix, w, Path::best, 1, 0, true);
    add("together_all_threads" + suffix, w, Path::best, 0, 0, true);
    add("portable_1_thread" + suffix, w, Path::portable, 1);
    add("portable_all_threads" + suffix, w, Path::portable, 0);
  }
  for (const std::int64_t n : {20000, 50000}) {
    const Workload w{n, 1, 1, 10};
    const std::string suffix = "/n" + std::to_string(n);
    add("best_1_thread" + suffix, w, Path::best, 1, 1);
    add("best_all_threads" + suffix, w, Path::best, 0, n > 20000 ? 1 : 3);
    add("together_1_thread" + suffix, w, Path::best, 1, 1, true);
    add("together_all_threads" + suffix, w, Path::best, 0, n > 20000 ? 1 : 3,
        true);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
