// corrsum.embedding: the evidence for a lag and a window and the choices
// corrsum-count's --lag auto and --theiler auto make, from the same library.
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "embedding/embedding.h"
#include "engine/engine.h"

namespace py = pybind11;

namespace {

using Series = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An empty optional becomes None, so Python can tell a time scale that was not found from one that
// is 0. Both branches are cast to py::object because the conditional operator needs one common
// type.
py::object optional_int(const std::optional<std::int64_t>& v) {
  return v ? py::object(py::int_(*v)) : py::object(py::none());
}

// Works in a fixed order: the measured evidence and dim_last give the lag, the lag gives the
// space-time separation table, and the evidence with that table gives the window. A given lag
// therefore changes the window's input as well.
py::dict embedding_evidence(const Series& x, std::int32_t dim_last,
                            std::optional<std::int64_t> lag,
                            const std::string& norm, int threads) {
  if (x.ndim() != 1) throw py::value_error("x: expected a 1-D series");
  // A view of the array's buffer, not a copy. The Series type makes pybind11 convert other input
  // to contiguous doubles first, so the pointer and the size describe the whole series.
  const std::span<const double> values(x.data(),
                                       static_cast<std::size_t>(x.size()));
  if (dim_last < 1 || dim_last > engine::kMaxDim) {
    throw py::value_error("dims: the last dimension must be 1 to " +
                          std::to_string(engine::kMaxDim));
  }
  embedding::Evidence e;
  embedding::Choice lag_choice;
  embedding::Choice window;
  embedding::StpTable stp;
  {
    // Until the closing brace other Python threads may run, so nothing in this block may touch a
    // Python object. The results go to plain C++ variables declared outside it and become Python
    // objects once the lock is held again.
    py::gil_scoped_release release;
    e = embedding::measure(values);
    // Tests whether a lag was passed, not whether it is nonzero: a lag of 0 is taken as given, and
    // only None leads to choose_lag.
    if (lag) {
      lag_choice.value = *lag;
      lag_choice.rule = "given";
    } else {
      lag_choice = embedding::choose_lag(
          e, values.size() == 0 ? 0 : static_cast<std::int64_t>(values.size()),
          dim_last);
    }
    // Only the exact text "max" selects the maximum norm; every other string gives the Euclidean
    // one.
    stp = embedding::stp_for_window(
        values, lag_choice.value, dim_last,
        norm == "max" ? engine::Norm::max : engine::Norm::euclidean, threads);
    window = embedding::choose_window(e, stp,
                                      static_cast<std::int64_t>(values.size()));
  }
  py::dict out;
  out["values"] = e.values;
  out["autocorrelation_time"] = optional_int(e.acf_time);
  out["ami_bins"] = e.bins;
  out["ami_first_minimum"] = optional_int(e.ami_minimum);
  // Built from a pointer without an owner, the array copies the values, so it stays valid after e
  // is destroyed on return. The same holds for the mutual information below.
  out["autocorrelation"] =
      py::array_t<double>(static_cast<py::ssize_t>(e.acf.size()), e.acf.data());
  out["mutual_information"] =
      py::array_t<double>(static_cast<py::ssize_t>(e.ami.size()), e.ami.data());
  py::dict stp_out;
  stp_out["dim"] = stp.dim;
  stp_out["dt"] = stp.dt;
  stp_out["q10"] = stp.q10;
  stp_out["q50"] = stp.q50;
  stp_out["q90"] = stp.q90;
  out["stp"] = stp_out;
  out["lag"] = py::dict(py::arg("value") = lag_choice.value,
                        py::arg("rule") = lag_choice.rule);
  out["theiler"] =
      py::dict(py::arg("value") = window.value, py::arg("rule") = window.rule);
  return out;
}

// An empty rule is handed over as None instead of an empty string.
py::dict setting_dict(const embedding::Setting& s) {
  return py::dict(py::arg("value") = s.value, py::arg("chosen") = s.chosen,
                  py::arg("rule") = s.rule.empty()
                                        ? py::object(py::none())
                                        : py::object(py::str(s.rule)));
}

// corrsum-count's lag and window for a count of x (--lag, --theiler: None
// for auto), by the same library function: the count file's "embedding"
// member (without the curves) and the warnings it records for them.
py::dict count_setting(const Series& x, std::optional<std::int64_t> lag,
                       bool lag_given, std::optional<std::int64_t> theiler,
                       std::int32_t dim_last, const std::string& norm,
                       int threads, bool every_pair) {
  if (x.ndim() != 1) throw py::value_error("x: expected a 1-D series");
  if (dim_last < 1 || dim_last > engine::kMaxDim) {
    throw py::value_error("dims: the last dimension must be 1 to " +
                          std::to_string(engine::kMaxDim));
  }
  const std::span<const double> values(x.data(),
                                       static_cast<std::size_t>(x.size()));
  embedding::CountSetting c;
  try {
    // This sits inside the try block on purpose: when choose_setting throws, unwinding destroys
    // the release object and takes the lock back before the handler runs. Only MathError is
    // translated; other exceptions pass through.
    py::gil_scoped_release release;
    c = embedding::choose_setting(
        values, lag, lag_given, theiler, dim_last,
        norm == "max" ? engine::Norm::max : engine::Norm::euclidean, threads,
        false, every_pair);
  } catch (const engine::MathError&) {
    throw py::value_error(
        "x: values too large: a squared distance overflows binary64 "
        "(space-time separation)");
  }
  py::dict summary;
  summary["values"] = c.evidence.values;
  summary["autocorrelation_time"] = optional_int(c.evidence.acf_time);
  summary["ami_bins"] = c.evidence.bins;
  summary["ami_first_minimum"] = optional_int(c.evidence.ami_minimum);
  summary["lag"] = setting_dict(c.lag);
  summary["theiler"] = setting_dict(c.window);
  py::list warnings;
  // Each warning becomes a (code, text) tuple, the shape in which d2_result takes its warnings
  // argument.
  for (const embedding::Warning& w : c.warnings) {
    warnings.append(py::make_tuple(w.code, w.text));
  }
  py::dict out;
  out["embedding"] = summary;
  out["warnings"] = warnings;
  return out;
}

}  // namespace

void bind_embedding(py::module_& m) {
  // No argument has a default here or in count_setting, so the caller passes each one and selects
  // the automatic choice with an explicit None.
  m.def("embedding", &embedding_evidence, py::arg("x"), py::arg("dim_last"),
        py::arg("lag"), py::arg("norm"), py::arg("threads"));
  m.def("count_setting", &count_setting, py::arg("x"), py::arg("lag"),
        py::arg("lag_given"), py::arg("theiler"), py::arg("dim_last"),
        py::arg("norm"), py::arg("threads"), py::arg("every_pair"));
  // Runs the measurement alone, without choosing a lag or a window. The pair it returns matches
  // the acf_time and ami_minimum arguments of d2_result, None included.
  m.def("time_scales", [](const Series& x) {
    const embedding::Evidence e = embedding::measure(
        std::span<const double>(x.data(), static_cast<std::size_t>(x.size())));
    return py::make_tuple(optional_int(e.acf_time),
                          optional_int(e.ami_minimum));
  });
}
