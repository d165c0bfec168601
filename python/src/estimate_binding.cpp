// corrsum.d2: corrsum-d2's own analysis and JSON object, on counts handed
// over from Python instead of read from a file. The Python layer checks the
// arguments; this layer checks again what analyse() takes as a precondition.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "engine/engine.h"
#include "estimate/entropy.h"
#include "estimate/estimate.h"
#include "estimate/findings.h"
#include "estimate/noise.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"
#include "estimate/stationarity.h"
#include "estimate/theiler.h"

namespace py = pybind11;

namespace {

using CountTable =
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The counts as corrsum-d2 holds them after reading a file: a results file
// when the vectors are unknown, a count file otherwise.
estimate::ResultsFile make_file(
    const std::vector<std::int32_t>& dims, const CountTable& counts,
    const std::optional<std::vector<std::int64_t>>& vectors,
    const std::vector<double>& zmax, std::int64_t theiler,
    const std::string& norm, std::optional<std::int32_t> lag,
    std::optional<std::int32_t> below,
    const std::optional<std::vector<std::int64_t>>& above) {
  const auto k = static_cast<py::ssize_t>(dims.size());
  if (counts.ndim() != 2 || counts.shape(0) != k ||
      counts.shape(1) != estimate::kLevelCount) {
    throw py::value_error(
        "counts: expected one row of 100 counts per dimension");
  }
  if (zmax.size() != dims.size() ||
      (vectors && vectors->size() != dims.size())) {
    throw py::value_error(
        "counts: one scale and one number of vectors per dimension");
  }
  // What the readers refuse, refused again: a CorrelationCounts can be
  // changed (dataclasses.replace) before it reaches here.
  for (const std::int32_t m : dims) {
    if (m < 1 || m > engine::kMaxDim) {
      throw py::value_error("counts: dimension " + std::to_string(m) +
                            " outside 1.." + std::to_string(engine::kMaxDim));
    }
  }
  if (lag && *lag < 0) {
    throw py::value_error("counts: lag " + std::to_string(*lag) + " below 0");
  }
  if (theiler < 0) throw py::value_error("counts: theiler below 0");
  if (vectors) {
    for (const std::int64_t v : *vectors) {
      if (v < 0 || v > engine::kMaxVectors) {
        throw py::value_error("counts: vectors outside 0.." +
                              std::to_string(engine::kMaxVectors));
      }
    }
  }
  if (below.has_value() != above.has_value() ||
      (above && above->size() != dims.size())) {
    throw py::value_error(
        "counts: a bound and one total above it per "
        "dimension go together");
  }
  if (below && (*below < 2 || *below > estimate::kLevelCount + 1)) {
    throw py::value_error("counts: the bound is a level from 2 to 101");
  }
  estimate::ResultsFile file;
  file.below = below;
  file.kind =
      vectors ? estimate::InputKind::kCountJson : estimate::InputKind::kResults;
  file.theiler = theiler;
  file.norm = norm;
  file.lag = lag;
  if (!dims.empty()) {
    file.dim1 = dims.front();
    file.dim2 = dims.back();
  }
  const std::int64_t* data = counts.data();
  for (std::size_t d = 0; d < dims.size(); ++d) {
    if (d > 0 && dims[d] != dims[d - 1] + 1) {
      throw py::value_error("counts: the dimensions must follow each other");
    }
    estimate::DimensionCounts row;
    row.dimension = dims[d];
    for (int l = 0; l < estimate::kLevelCount; ++l) {
      const std::int64_t c =
          data[d * estimate::kLevelCount + static_cast<std::size_t>(l)];
      if (c < 0) throw py::value_error("counts: a count is negative");
      row.counts[static_cast<std::size_t>(l)] = c;
    }
    if (vectors) row.vectors = (*vectors)[d];
    if (above) {
      if ((*above)[d] < 0) throw py::value_error("counts: above is negative");
      for (int l = *below; l <= estimate::kLevelCount; ++l) {
        if (row.counts[static_cast<std::size_t>(l - 1)] != 0.0) {
          throw py::value_error("counts: pairs at or above the bound");
        }
      }
      row.above = (*above)[d];
    }
    // A dimension without vectors has the scale 0, as a count file says.
    if (std::isfinite(zmax[d]) && zmax[d] >= 0.0) row.zmax = zmax[d];
    file.dimensions.push_back(row);
  }
  return file;
}

// The stationarity evidence of a count file as corrsum.read gives it: the
// parts' counts of the data's dimensions, and the values' test.
estimate::StationarityEvidence make_evidence(
    const py::dict& s, const estimate::ResultsFile& file) {
  estimate::StationarityEvidence e;
  const auto part = [&](const char* key, bool vectors) {
    const py::dict p = s[key].cast<py::dict>();
    const auto counts = p["counts"].cast<CountTable>();
    if (counts.ndim() != 2 ||
        counts.shape(0) != static_cast<py::ssize_t>(file.dimensions.size()) ||
        counts.shape(1) != estimate::kLevelCount) {
      throw py::value_error(
          "stationarity: one row of 100 counts per dimension of the data");
    }
    std::vector<std::int64_t> v;
    if (vectors) v = p["vectors"].cast<std::vector<std::int64_t>>();
    std::vector<estimate::DimensionCounts> rows;
    for (std::size_t d = 0; d < file.dimensions.size(); ++d) {
      estimate::DimensionCounts row;
      row.dimension = file.dimensions[d].dimension;
      row.zmax = file.dimensions[d].zmax;
      for (std::size_t l = 0; l < estimate::kLevelCount; ++l) {
        row.counts[l] = counts.data()[d * estimate::kLevelCount + l];
        if (row.counts[l] < 0 || row.counts[l] > file.dimensions[d].counts[l]) {
          throw py::value_error("stationarity: a count beyond the data's");
        }
      }
      if (vectors && d < v.size()) row.vectors = v[d];
      rows.push_back(row);
    }
    return rows;
  };
  e.first = part("first", true);
  e.second = part("second", true);
  e.cross = part("cross", false);
  e.values.first = s["first_values"].cast<std::int64_t>();
  e.values.second = s["second_values"].cast<std::int64_t>();
  e.values.distance = s["ks"].cast<double>();
  const auto effective = s["effective"].cast<std::pair<double, double>>();
  e.values.effective_first = effective.first;
  e.values.effective_second = effective.second;
  e.values.p = s["p"].cast<double>();
  if (!s["decay"].is_none()) e.memory.decay_time = s["decay"].cast<double>();
  e.memory.horizon = s["horizon"].cast<std::size_t>();
  e.memory.random_walk = s["random_walk"].cast<bool>();
  return e;
}

// A JSON value as Python structures: None, bool, int, float, str, list, dict
// (in the value's order). A non-finite number is already null there.
py::object to_python(const nlohmann::ordered_json& v) {
  using Type = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case Type::null:
      return py::none();
    case Type::boolean:
      return py::bool_(v.get<bool>());
    case Type::number_integer:
      return py::int_(v.get<std::int64_t>());
    case Type::number_unsigned:
      return py::int_(v.get<std::uint64_t>());
    case Type::number_float:
      return py::float_(v.get<double>());
    case Type::string:
      return py::str(v.get_ref<const std::string&>());
    case Type::array: {
      py::list out;
      for (const auto& item : v) out.append(to_python(item));
      return out;
    }
    case Type::object: {
      py::dict out;
      for (const auto& [key, item] : v.items())
        out[py::str(key)] = to_python(item);
      return out;
    }
    default:
      throw py::value_error("a JSON value of no Python type");
  }
}

// The analysis of corrsum-d2 FILE [--range] [--dims] [--data --theiler]
// [--two-sided] [--dt] --json, as the structures of the JSON object the
// program prints; with the surrogates' counts, its surrogate test too. With
// `table`, the text of the --csv table instead.
py::object d2_result(
    const std::vector<std::int32_t>& dims, const CountTable& counts,
    const std::optional<std::vector<std::int64_t>>& vectors,
    const std::vector<double>& zmax, std::int64_t theiler,
    const std::string& norm, std::optional<std::int32_t> lag,
    std::optional<std::pair<double, double>> range,
    std::optional<std::pair<std::int32_t, std::int32_t>> use_dims,
    std::optional<std::string> data, std::optional<std::int64_t> window,
    std::optional<std::string> surrogate_method, std::uint64_t surrogate_seed,
    std::optional<SurrogateCountTable> surrogate_counts,
    std::optional<SurrogateScaleTable> surrogate_zmax, bool two_sided,
    const std::vector<std::pair<std::string, std::string>>& warnings,
    std::optional<double> dt, bool table,
    const std::optional<py::dict>& stationarity,
    std::optional<std::int64_t> acf_time,
    std::optional<std::int64_t> ami_minimum, std::optional<std::int32_t> below,
    const std::optional<std::vector<std::int64_t>>& above,
    std::optional<double> sd) {
  estimate::ResultsFile file =
      make_file(dims, counts, vectors, zmax, theiler, norm, lag, below, above);
  // The series' time scales, against which the lag and the window are
  // checked.
  file.acf_time = acf_time;
  file.ami_minimum = ami_minimum;
  // Counts below a bound: the values' standard deviation, the noise level's
  // unit.
  if (sd && !(*sd >= 0.0 && std::isfinite(*sd))) {
    throw py::value_error("sd: expected a finite number, 0 or above");
  }
  file.sd = sd;
  for (const auto& [code, text] : warnings)
    file.warnings.push_back({code, text});
  estimate::EstimateOptions options;
  if (range) {
    if (!(range->first > 0.0 && range->first < range->second) ||
        !std::isfinite(range->second)) {
      throw py::value_error("range: expected 0 < r1 < r2, finite");
    }
    options.range = range;
  }
  if (use_dims) {
    if (dims.empty() || use_dims->first > use_dims->second ||
        use_dims->first < dims.front() || use_dims->second > dims.back()) {
      throw py::value_error("dims: not among the dimensions of the counts");
    }
    options.dims = use_dims;
  }
  if (data.has_value() != window.has_value()) {
    throw py::value_error("data: data and theiler go together");
  }
  if (data) {
    if (vectors) {
      throw py::value_error("data: only for the counts of a results file");
    }
    if (*window < 0) throw py::value_error("theiler: must not be negative");
    checked_threads(0);  // the recount takes CORRSUM_THREADS
    if (auto error = estimate::apply_theiler(file, *data, *window)) {
      throw py::value_error("data: " + *data + ": " + *error);
    }
  }
  if (surrogate_method.has_value() != surrogate_counts.has_value() ||
      surrogate_counts.has_value() != surrogate_zmax.has_value()) {
    throw py::value_error(
        "surrogates: the method, counts and scales go together");
  }
  if (surrogate_method) {
    if (!vectors) {
      throw py::value_error(
          "surrogates: only for counts with their vectors (a count file)");
    }
    attach_surrogates(file, *surrogate_method, surrogate_seed,
                      *surrogate_counts, *surrogate_zmax);
  }
  if (dt && !(*dt > 0.0 && std::isfinite(*dt))) {
    throw py::value_error("dt: expected a positive finite number");
  }
  if (stationarity) {
    if (!vectors) {
      throw py::value_error(
          "stationarity: only for counts with their vectors (a count file)");
    }
    file.stationarity = make_evidence(*stationarity, file);
  }
  // As corrsum-d2 finds them.
  const estimate::Findings found = estimate::find_all(
      file, options, dt,
      two_sided ? surrogates::Side::two_sided : surrogates::Side::lower);
  if (table) return py::str(estimate::format_csv(found.analysis));
  return to_python(estimate::json_value(estimate::ResultsFile{}, found.analysis,
                                        estimate::json_members(found)));
}

}  // namespace

void bind_estimate(py::module_& m) {
  m.def(
      "d2_result", &d2_result, py::arg("dims"), py::arg("counts"),
      py::arg("vectors"), py::arg("zmax"), py::arg("theiler"), py::arg("norm"),
      py::arg("lag"), py::arg("range"), py::arg("use_dims"), py::arg("data"),
      py::arg("window"), py::arg("surrogate_method") = py::none(),
      py::arg("surrogate_seed") = 0, py::arg("surrogate_counts") = py::none(),
      py::arg("surrogate_zmax") = py::none(), py::arg("two_sided") = false,
      py::arg("warnings") = std::vector<std::pair<std::string, std::string>>{},
      py::arg("dt") = py::none(), py::arg("table") = false,
      py::arg("stationarity") = py::none(), py::arg("acf_time") = py::none(),
      py::arg("ami_minimum") = py::none(), py::arg("below") = py::none(),
      py::arg("above") = py::none(), py::arg("sd") = py::none());
}
