// Cost of one decimal conversion, with and without the digit cut-back that
// a fixed field asks for. A run converts about 1300 values.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "records/decimal_conversion.h"

namespace {

// Values like those a run writes: levels and counts near 1, data values of
// a few digits, and random bit patterns over the whole range.
std::vector<double> typical_values() {
  std::mt19937_64 random(42);
  std::vector<double> values;
  for (int i = 0; i < 1024; ++i) {
    switch (i % 4) {
      case 0:
        values.push_back(std::pow(2.0, -(i % 100) / 8.0));
        break;
      case 1:
        values.push_back(static_cast<double>(random() % 100000) / 100.0);
        break;
      case 2:
        values.push_back(static_cast<double>(random() % 5000000));
        break;
      default: {
        const double value = std::bit_cast<double>(random());
        values.push_back(std::isfinite(value) ? value : 1.0 / 3.0);
      }
    }
  }
  return values;
}

void convert_binary64(benchmark::State& state) {
  const std::vector<double> values = typical_values();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(records::convert_to_decimal(values[i]));
    i = (i + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(convert_binary64);

void convert_binary32(benchmark::State& state) {
  const std::vector<double> source = typical_values();
  std::vector<float> values(source.begin(), source.end());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(records::convert_to_decimal(values[i]));
    i = (i + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(convert_binary32);

// F25.16 of a level value: convert, then keep e + 16 digits.
void convert_and_round(benchmark::State& state) {
  const std::vector<double> values = typical_values();
  std::size_t i = 0;
  for (auto _ : state) {
    records::DecimalDigits result = records::convert_to_decimal(values[i]);
    benchmark::DoNotOptimize(
        records::round_to_digits(result, result.exponent + 16));
    benchmark::DoNotOptimize(result);
    i = (i + 1) % values.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(convert_and_round);

}  // namespace

BENCHMARK_MAIN();
