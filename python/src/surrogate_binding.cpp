// corrsum.surrogates, corrsum.surrogate_series and corrsum.rank_test: the
// surrogate library of the counting program, with the scale rule of
// corrsum.count applied to each surrogate in turn.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bindings.h"
#include "engine/engine.h"
#include "engine/scale.h"
#include "surrogates/end_match.h"
#include "surrogates/rank_test.h"
#include "surrogates/surrogate_counts.h"
#include "surrogates/surrogates.h"

namespace py = pybind11;

namespace {

using Series = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::span<const double> as_span(const Series& x) {
  if (x.ndim() != 1) throw py::value_error("x: expected a 1-D array");
  return {x.data(), static_cast<std::size_t>(x.shape(0))};
}

surrogates::Method parse_method(const std::string& name) {
  const auto method = surrogates::parse_method(name);
  if (!method) {
    throw py::value_error("method: expected 'iaaft', 'ft' or 'shuffle', got '" +
                          name + "'");
  }
  return *method;
}

// Thrown from the progress callback when Python has a signal pending (its
// error, KeyboardInterrupt, is then set): the library stops starting
// surrogates, joins its workers and rethrows.
struct Interrupted {};

[[noreturn]] void raise_surrogate_error(const surrogates::Error& error) {
  if (error.kind() == surrogates::Error::Kind::non_finite_value) {
    throw py::value_error("x: a value is not finite");
  }
  throw py::value_error("x: the Fourier transform of the series overflows");
}

[[noreturn]] void raise_math_error(const engine::MathError& error) {
  if (error.kind() == engine::MathError::Kind::log_of_zero) {
    throw py::value_error(
        "scale: zero for a surrogate (every vector has norm 0)");
  }
  throw py::value_error(
      "x: a squared distance of a surrogate overflows binary64");
}

// Counts, vectors, scales, IAAFT rounds and convergence of surrogates
// 0 .. k - 1. zmax empty: the centred rule on each surrogate; else the
// squared scale of each dimension.
py::tuple count_surrogates(const Series& x, const std::string& method,
                           std::int64_t k, std::uint64_t seed, std::int64_t lag,
                           const std::vector<std::int32_t>& dims,
                           std::int64_t theiler, const std::string& norm,
                           const std::vector<double>& zmax,
                           std::int64_t threads) {
  const std::span<const double> values = as_span(x);
  surrogates::SurrogateRequest request;
  request.method = parse_method(method);
  if (k < 1) throw py::value_error("k: must be at least 1");
  request.count = k;
  request.seed = seed;
  surrogates::CountOptions options;
  if (lag < 1) throw py::value_error("lag: must be at least 1");
  if (theiler < 0) throw py::value_error("theiler: must not be negative");
  const int count_threads = checked_threads(threads);
  if (norm != "euclidean" && norm != "max") {
    throw py::value_error("norm: expected 'euclidean' or 'max'");
  }
  const engine::Norm parsed =
      norm == "max" ? engine::Norm::max : engine::Norm::euclidean;
  if (!zmax.empty() && zmax.size() != dims.size()) {
    throw py::value_error("scale: one value per dimension");
  }
  for (const std::int32_t m : dims) {
    if (m < 1 || m > engine::kMaxDim) {
      throw py::value_error("dims: each dimension must lie in 1.." +
                            std::to_string(engine::kMaxDim));
    }
    // Every dimension needs a pair: the surrogates are as long as x.
    const auto vectors = static_cast<__int128>(values.size()) -
                         static_cast<__int128>(m - 1) * lag;
    if (vectors - theiler - 1 < 1) {
      throw py::value_error("x: too short for a pair of dimension " +
                            std::to_string(m));
    }
  }
  options.dims = dims;
  options.lag = lag;
  options.theiler = theiler;
  options.threads = count_threads;
  // Ctrl-C ends the count once the surrogates being counted are done.
  options.progress = [](std::int64_t, std::int64_t) {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
  };
  if (zmax.empty()) {
    // corrsum-count's centred rule: about the data's mean.
    options.rule = engine::centred_rule(values, parsed);
  } else {
    options.rule.kind = engine::CountRule::Kind::given;
    options.rule.norm = parsed;
    for (std::size_t d = 0; d < zmax.size(); ++d) {
      if (!(zmax[d] > 0.0) || !std::isfinite(zmax[d])) {
        throw py::value_error("scale: must be positive and finite");
      }
      options.rule.given.emplace_back(dims[d], zmax[d]);
    }
  }
  std::vector<surrogates::SurrogateCounts> result;
  try {
    py::gil_scoped_release release;
    result = surrogates::count_surrogates(values, request, options);
  } catch (const surrogates::Error& error) {
    raise_surrogate_error(error);
  } catch (const engine::MathError& error) {
    raise_math_error(error);
  } catch (const Interrupted&) {
    throw py::error_already_set();
  }
  const auto nk = static_cast<py::ssize_t>(result.size());
  const auto nd = static_cast<py::ssize_t>(dims.size());
  py::array_t<std::int64_t> counts({nk, nd, py::ssize_t{engine::kLevelCount}});
  py::array_t<std::int64_t> vectors(nd);
  py::array_t<double> scales({nk, nd});
  py::array_t<std::int32_t> iterations(nk);
  py::array_t<bool> converged(nk);
  std::int64_t* c = counts.mutable_data();
  for (py::ssize_t i = 0; i < nk; ++i) {
    const surrogates::SurrogateCounts& s = result[static_cast<std::size_t>(i)];
    iterations.mutable_data()[i] = s.iterations;
    converged.mutable_data()[i] = s.converged;
    for (py::ssize_t d = 0; d < nd; ++d) {
      const surrogates::DimensionCounts& row =
          s.dimensions[static_cast<std::size_t>(d)];
      c = std::copy(row.counts.begin(), row.counts.end(), c);
      scales.mutable_data()[i * nd + d] = row.scale;
      vectors.mutable_data()[d] = row.vectors;
    }
  }
  return py::make_tuple(counts, vectors, scales, iterations, converged);
}

// Surrogates 0 .. k - 1 themselves, one row each.
py::tuple make_series(const Series& x, const std::string& method,
                      std::int64_t k, std::uint64_t seed) {
  const std::span<const double> values = as_span(x);
  if (k < 1) throw py::value_error("k: must be at least 1");
  const surrogates::Method parsed = parse_method(method);
  py::array_t<double> out(
      {static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(values.size())});
  py::array_t<std::int32_t> iterations(k);
  py::array_t<bool> converged(k);
  double* data = out.mutable_data();
  std::int32_t* rounds = iterations.mutable_data();
  bool* fixed = converged.mutable_data();
  try {
    py::gil_scoped_release release;
    const surrogates::SurrogateMaker maker(values, parsed);
    for (std::int64_t i = 0; i < k; ++i) {
      const surrogates::Surrogate s =
          maker.make(seed, static_cast<std::uint64_t>(i));
      data = std::copy(s.values.begin(), s.values.end(), data);
      rounds[i] = s.iterations;
      fixed[i] = s.converged;
    }
  } catch (const surrogates::Error& error) {
    raise_surrogate_error(error);
  }
  return py::make_tuple(out, iterations, converged);
}

py::dict rank_test(double data, const std::vector<double>& values,
                   const std::string& side, double alpha) {
  const auto parsed = surrogates::parse_side(side);
  if (!parsed) {
    throw py::value_error(
        "side: expected 'lower', 'upper' or 'two-sided', got '" + side + "'");
  }
  if (!(alpha > 0.0 && alpha < 1.0)) {
    throw py::value_error("alpha: expected 0 < alpha < 1");
  }
  if (std::isnan(data)) throw py::value_error("data: is NaN");
  const surrogates::RankTest t =
      surrogates::rank_test(data, values, *parsed, alpha);
  py::dict out;
  out["side"] = std::string(surrogates::side_name(t.side));
  out["alpha"] = t.alpha;
  out["count"] = t.count;
  out["rank"] = t.rank;
  out["p"] = t.p;
  out["rejected"] = t.rejected;
  out["undefined"] = t.undefined;
  return out;
}

// The stretch corrsum-count counts with iaaft or ft surrogates: (first,
// length, jump, slip), first 0-based.
py::tuple end_matched(const Series& x) {
  const std::span<const double> values = as_span(x);
  for (const double v : values) {
    if (!std::isfinite(v)) throw py::value_error("x: a value is not finite");
  }
  const surrogates::Stretch s = surrogates::end_matched_stretch(values);
  return py::make_tuple(s.first, s.length, s.jump, s.slip);
}

}  // namespace

void bind_surrogates(py::module_& m) {
  m.def("end_matched", &end_matched, py::arg("x"));
  m.attr("MAX_ITERATIONS") = surrogates::kDefaultMaxIterations;
  py::list methods;
  for (const surrogates::Method method : surrogates::kMethods) {
    methods.append(std::string(surrogates::method_name(method)));
  }
  m.attr("METHODS") = py::tuple(methods);
  m.def("count_surrogates", &count_surrogates, py::arg("x"), py::arg("method"),
        py::arg("k"), py::arg("seed"), py::arg("lag"), py::arg("dims"),
        py::arg("theiler"), py::arg("norm"), py::arg("zmax"),
        py::arg("threads"));
  m.def("surrogate_series", &make_series, py::arg("x"), py::arg("method"),
        py::arg("k"), py::arg("seed"));
  m.def("rank_test", &rank_test, py::arg("data"), py::arg("values"),
        py::arg("side"), py::arg("alpha"));
  m.def("minimum_surrogates", [](const std::string& side, double alpha) {
    const auto parsed = surrogates::parse_side(side);
    if (!parsed)
      throw py::value_error("side: expected 'lower', 'upper' or 'two-sided'");
    if (!(alpha > 0.0 && alpha < 1.0)) {
      throw py::value_error("alpha: expected 0 < alpha < 1");
    }
    return surrogates::minimum_surrogates(*parsed, alpha);
  });
}
