// corrsum.read: the readers of corrsum-d2 on the bytes of a file, returned as
// Python structures (the Python layer makes its result types of them).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "estimate/count_json.h"
#include "estimate/results_reader.h"
#include "io/output_file.h"
#include "text/series_reader.h"

namespace py = pybind11;

namespace {

// (dims, counts (k, 100) int64, vectors (k,) int64 or None, scale (k,)
// float64 with NaN where unknown) of one set of dimensions.
py::dict dimensions_of(const std::vector<estimate::DimensionCounts>& dims) {
  const auto k = static_cast<py::ssize_t>(dims.size());
  py::array_t<std::int64_t> counts({k, py::ssize_t{estimate::kLevelCount}});
  py::array_t<double> scale(k);
  py::array_t<std::int64_t> vectors(k);
  bool known_vectors = true;
  py::list ms;
  std::int64_t* c = counts.mutable_data();
  for (py::ssize_t d = 0; d < k; ++d) {
    const estimate::DimensionCounts& row = dims[static_cast<std::size_t>(d)];
    ms.append(row.dimension);
    c = std::copy(row.counts.begin(), row.counts.end(), c);
    scale.mutable_data()[d] =
        row.zmax ? *row.zmax : std::numeric_limits<double>::quiet_NaN();
    known_vectors = known_vectors && row.vectors.has_value();
    vectors.mutable_data()[d] = row.vectors.value_or(0);
  }
  py::dict out;
  out["dims"] = py::tuple(ms);
  out["counts"] = counts;
  out["scale"] = scale;
  out["vectors"] = known_vectors ? py::object(vectors) : py::none();
  return out;
}

// The file's content as a dict, or (line, message) of its first fault (line
// 0: the fault has no line).
py::object read_counts(const py::bytes& data) {
  const std::string_view text = data;
  const bool json = estimate::looks_like_json(text);
  estimate::ReadResult read =
      json ? estimate::parse_count_json(text) : estimate::parse_results(text);
  // The message quotes the file's bytes, which need not be UTF-8.
  if (!read.file) return py::make_tuple(read.line, py::bytes(read.message));
  const estimate::ResultsFile& file = *read.file;
  py::dict out = dimensions_of(file.dimensions);
  out["kind"] = json ? "count" : "results";
  out["lag"] = file.lag ? py::object(py::int_(*file.lag)) : py::none();
  out["n"] = file.values ? py::object(py::int_(*file.values)) : py::none();
  out["theiler"] = file.theiler;
  out["norm"] = file.norm;
  out["scale_rule"] = json ? file.scale_rule : std::string("corrsum");
  out["rounded"] = file.rounded_counts;
  // Counts below a bound: its level, and the pairs above it per dimension.
  out["below"] = file.below ? py::object(py::int_(*file.below)) : py::none();
  if (file.below) {
    py::array_t<std::int64_t> above(
        static_cast<py::ssize_t>(file.dimensions.size()));
    for (std::size_t d = 0; d < file.dimensions.size(); ++d) {
      above.mutable_data()[d] = file.dimensions[d].above.value_or(0);
    }
    out["above"] = above;
  } else {
    out["above"] = py::none();
  }
  out["sd"] = file.sd ? py::object(py::float_(*file.sd)) : py::none();
  py::list warnings;
  for (const estimate::Warning& w : file.warnings) {
    warnings.append(py::make_tuple(w.code, w.text));
  }
  out["warnings"] = warnings;
  // The file and column counted; files of earlier versions name no column.
  if (file.column && json) {
    py::dict series;
    series["input"] = file.input;
    series["column"] = *file.column;
    series["column_name"] = file.column_name.empty()
                                ? py::object(py::none())
                                : py::object(py::str(file.column_name));
    out["series"] = series;
  } else {
    out["series"] = py::none();
  }
  if (file.stationarity) {
    const estimate::StationarityEvidence& e = *file.stationarity;
    py::dict s;
    s["first"] = dimensions_of(e.first);
    s["second"] = dimensions_of(e.second);
    s["cross"] = dimensions_of(e.cross);
    s["first_values"] = e.values.first;
    s["second_values"] = e.values.second;
    s["ks"] = e.values.distance;
    s["effective"] =
        py::make_tuple(e.values.effective_first, e.values.effective_second);
    s["p"] = e.values.p;
    s["decay"] = e.memory.decay_time
                     ? py::object(py::float_(*e.memory.decay_time))
                     : py::none();
    s["horizon"] = e.memory.horizon;
    s["random_walk"] = e.memory.random_walk;
    out["stationarity"] = s;
  } else {
    out["stationarity"] = py::none();
  }
  // The series' time scales, which corrsum.d2 checks the lag and window
  // against.
  out["acf_time"] =
      file.acf_time ? py::object(py::int_(*file.acf_time)) : py::none();
  out["ami_minimum"] =
      file.ami_minimum ? py::object(py::int_(*file.ami_minimum)) : py::none();
  if (file.surrogates) {
    const estimate::SurrogateSeries& s = *file.surrogates;
    py::dict surrogates;
    surrogates["method"] = s.method;
    surrogates["seed"] = s.seed;
    surrogates["max_iterations"] =
        s.max_iterations ? py::object(py::int_(*s.max_iterations)) : py::none();
    surrogates["rounds"] = s.rounds;
    surrogates["converged"] = s.converged;
    py::list series;
    for (const std::vector<estimate::DimensionCounts>& one : s.series) {
      series.append(dimensions_of(one));
    }
    surrogates["series"] = series;
    out["surrogates"] = surrogates;
  } else {
    out["surrogates"] = py::none();
  }
  return out;
}

// corrsum.read_series: corrsum-count's reader of series on the bytes of a
// file. {"values", "column", "column_name", "warnings": [(code, text)]}, or
// (line, message) for a refused file. `number` 0 and `column_name` empty:
// no column asked for.
py::object read_series(const py::bytes& data, const std::string& name,
                       std::int32_t number, const std::string& column_name) {
  std::istringstream in{std::string(data)};
  text::Series series;
  try {
    series = text::read_series_table(in, name, {number, column_name});
  } catch (const text::SeriesError& e) {
    return py::make_tuple(e.line, py::bytes(e.message));
  }
  py::array_t<double> values(static_cast<py::ssize_t>(series.values.size()));
  std::copy(series.values.begin(), series.values.end(), values.mutable_data());
  py::list warnings;
  for (const text::ReadWarning& w : series.warnings) {
    warnings.append(py::make_tuple(w.code, py::bytes(w.text)));
  }
  py::dict out;
  out["values"] = values;
  out["column"] = series.column;
  out["column_name"] = py::bytes(series.column_name);
  out["warnings"] = warnings;
  return out;
}

// Writes `data` to `path` through the programs' one file writer (its link
// policy in shared sticky directories, no partial file on failure): 0 or
// the errno of the failure.
int write_file(const py::bytes& path, const py::bytes& data) {
  const std::string name = path;
  const std::string bytes = data;
  py::gil_scoped_release unlocked;
  io::OutputFile file;
  int error = file.open(name);
  if (error == 0) error = file.write(bytes);
  if (error == 0) error = file.commit();
  return error;
}

}  // namespace

void bind_read(py::module_& m) {
  m.def("read_counts", &read_counts, py::arg("data"));
  m.def("read_series", &read_series, py::arg("data"), py::arg("name"),
        py::arg("number"), py::arg("column_name"));
  m.def("write_file", &write_file, py::arg("path"), py::arg("data"));
}
