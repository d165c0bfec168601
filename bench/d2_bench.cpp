// corrsum-d2 on a full results file (Henon, lag 1, dimensions 1 to 10) and
// its count file: each stage in process, and the whole program as a child
// process with the table and the figure written, with and without the
// recount of a Theiler window.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dimension/svg_figure.h"
#include "estimate/count_json.h"
#include "estimate/estimate.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"

namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(CORRSUM_TEST_DATA) + "/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

const std::string& henon_text() {
  static const std::string text = fixture("d2_henon.M");
  return text;
}

void BM_ParseCountJson(benchmark::State& state) {
  const std::string text = fixture("d2_henon_count.json");
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimate::parse_count_json(text));
  }
}
BENCHMARK(BM_ParseCountJson)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimate::parse_results(henon_text()));
  }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Analyse(benchmark::State& state) {
  const estimate::ResultsFile file =
      *estimate::parse_results(henon_text()).file;
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimate::analyse(file, {}));
  }
}
BENCHMARK(BM_Analyse)->Unit(benchmark::kMillisecond);

void BM_ReportAndFigure(benchmark::State& state) {
  const estimate::ResultsFile file =
      *estimate::parse_results(henon_text()).file;
  const estimate::Analysis a = estimate::analyse(file, {});
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimate::format_report("henon.M", file, a));
    benchmark::DoNotOptimize(dimension::svg_figure("henon.M", a));
    benchmark::DoNotOptimize(estimate::format_json(a));
  }
}
BENCHMARK(BM_ReportAndFigure)->Unit(benchmark::kMillisecond);

// Start to exit of the program, including process start-up.
void BM_WholeProgram(benchmark::State& state) {
  const std::string command = std::string("'") + CORRSUM_D2_BINARY + "' '" +
                              CORRSUM_TEST_DATA +
                              "/d2_henon.M' --svg /tmp/d2_bench.svg >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("run failed");
  }
  std::remove("/tmp/d2_bench.svg");
}
BENCHMARK(BM_WholeProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window: the pairs |i - j| <= 50 of 5000 values in ten dimensions
// recounted by the engine (its speed is the engine's).
void BM_WholeProgramWithWindow(benchmark::State& state) {
  const std::string command = std::string("'") + CORRSUM_D2_BINARY + "' '" +
                              CORRSUM_TEST_DATA + "/d2_henon.M' --data '" +
                              CORRSUM_TEST_DATA +
                              "/../../examples/henon.dat' --theiler 50 "
                              ">/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_WholeProgramWithWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
