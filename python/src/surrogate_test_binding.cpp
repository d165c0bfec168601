// The surrogates of corrsum.d2: their counts handed over from Python become
// the file's surrogates, as corrsum-d2 holds them after reading a count
// file, for corrsum-d2's own surrogate test.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "estimate/surrogate_test.h"
#include "surrogates/rank_test.h"
#include "surrogates/surrogates.h"

namespace py = pybind11;

void attach_surrogates(estimate::ResultsFile& file, const std::string& method,
                       std::uint64_t seed, const SurrogateCountTable& counts,
                       const SurrogateScaleTable& zmax) {
  if (!surrogates::parse_method(method)) {
    throw py::value_error(
        "surrogates: method: expected 'iaaft', 'ft' or "
        "'shuffle', got '" +
        method + "'");
  }
  const auto k = static_cast<py::ssize_t>(file.dimensions.size());
  if (counts.ndim() != 3 || counts.shape(0) < 1 || counts.shape(1) != k ||
      counts.shape(2) != estimate::kLevelCount) {
    throw py::value_error(
        "surrogates: expected for each surrogate one row of 100 counts per "
        "dimension of the data");
  }
  if (zmax.ndim() != 2 || zmax.shape(0) != counts.shape(0) ||
      zmax.shape(1) != k) {
    throw py::value_error(
        "surrogates: one scale per dimension of each surrogate");
  }
  estimate::SurrogateSeries s;
  s.method = method;
  s.count = counts.shape(0);
  s.seed = seed;
  const std::int64_t* data = counts.data();
  const double* scales = zmax.data();
  for (py::ssize_t i = 0; i < counts.shape(0); ++i) {
    std::vector<estimate::DimensionCounts> one;
    for (py::ssize_t d = 0; d < k; ++d) {
      const estimate::DimensionCounts& own =
          file.dimensions[static_cast<std::size_t>(d)];
      estimate::DimensionCounts row;
      // Counted like the data: its dimensions and vectors.
      row.dimension = own.dimension;
      row.vectors = own.vectors;
      const std::int64_t* c = data + (i * k + d) * estimate::kLevelCount;
      for (int l = 0; l < estimate::kLevelCount; ++l) {
        if (c[l] < 0) throw py::value_error("surrogates: a count is negative");
        row.counts[static_cast<std::size_t>(l)] = c[l];
      }
      const double z = scales[i * k + d];
      if (std::isfinite(z) && z > 0.0) row.zmax = z;
      one.push_back(row);
    }
    s.series.push_back(std::move(one));
  }
  file.surrogates = std::move(s);
}
