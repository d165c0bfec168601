// Series that the tests and the benchmarks share.
#pragma once

#include <cstddef>
#include <vector>

namespace test_support {

// The x component of the Henon map, a = 1.4, b = 0.3, from (0.1, 0), with
// no transient dropped: the same values in every test and benchmark.
inline std::vector<double> henon_series(std::size_t n) {
  std::vector<double> values(n);
  double a = 0.1;
  double b = 0.0;
  for (double& value : values) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    value = a;
  }
  return values;
}

}  // namespace test_support
