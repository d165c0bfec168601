// corrsum._engine: the engine's contract for Python. The Python layer checks
// the arguments users give and chooses the pairs; this layer checks again
// everything the engine takes as a precondition, so that no call from
// Python, however wrong, reaches undefined behaviour.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "bindings.h"
#include "engine/engine.h"
#include "engine/scale.h"
#include "estimate/input_file.h"

namespace py = pybind11;

int checked_threads(std::int64_t threads) {
  if (threads < 0 || threads > engine::kMaxThreads) {
    throw py::value_error("threads: must lie in 1.." +
                          std::to_string(engine::kMaxThreads) + ", got " +
                          std::to_string(threads));
  }
  if (threads == 0) {
    const engine::EnvironmentThreads env = engine::environment_threads();
    if (!env.error.empty()) throw py::value_error(env.error);
  }
  return static_cast<int>(threads);
}

namespace {

using Series = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TileTuple =
    std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

std::span<const double> as_span(const Series& x) {
  if (x.ndim() != 1) throw py::value_error("x: expected a 1-D array");
  return {x.data(), static_cast<std::size_t>(x.shape(0))};
}

engine::Norm parse_norm(const std::string& norm) {
  if (norm == "euclidean") return engine::Norm::euclidean;
  if (norm == "max") return engine::Norm::max;
  throw py::value_error("norm: expected 'euclidean' or 'max', got '" + norm +
                        "'");
}

void check_dim(std::int64_t dim) {
  if (dim < 1 || dim > engine::kMaxDim) {
    throw py::value_error("dims: each dimension must lie in 1.." +
                          std::to_string(engine::kMaxDim) + ", got " +
                          std::to_string(dim));
  }
}

// Every component of vectors 0 .. vectors - 1 lies in x.
void check_vectors(std::size_t n, std::int64_t lag, std::int64_t dim,
                   std::int64_t vectors) {
  if (lag < 0) throw py::value_error("lag: must not be negative");
  if (vectors < 0) throw py::value_error("vectors: must not be negative");
  if (vectors == 0) return;
  const auto last =
      static_cast<__int128>(vectors - 1) + static_cast<__int128>(dim - 1) * lag;
  if (last >= static_cast<__int128>(n)) {
    throw py::value_error("vectors: " + std::to_string(vectors) +
                          " vectors of dimension " + std::to_string(dim) +
                          " at lag " + std::to_string(lag) +
                          " need more than " + std::to_string(n) + " values");
  }
}

engine::PairSet make_set(const Series& x, std::int64_t lag, std::int64_t dim,
                         std::int64_t vectors, std::int64_t theiler,
                         const std::string& norm, double zmax) {
  const std::span<const double> values = as_span(x);
  check_dim(dim);
  check_vectors(values.size(), lag, dim, vectors);
  if (theiler < 0) throw py::value_error("theiler: must not be negative");
  if (!(zmax >= 0.0) || !std::isfinite(zmax)) {
    throw py::value_error("scale: must be finite and not negative");
  }
  engine::PairSet set;
  set.x = values;
  set.lag = lag;
  set.dim = static_cast<std::int32_t>(dim);
  set.vectors = vectors;
  set.theiler = theiler;
  set.norm = parse_norm(norm);
  set.zmax = zmax;
  return set;
}

engine::Options make_options(std::int64_t threads) {
  engine::Options options;
  options.threads = checked_threads(threads);
  return options;
}

[[noreturn]] void raise_math_error(const engine::MathError& error) {
  if (error.kind() == engine::MathError::Kind::log_of_zero) {
    throw py::value_error(
        "scale: zero (every vector has norm 0), the levels have no scale");
  }
  throw py::value_error("x: a squared distance overflows binary64");
}

py::array_t<std::int64_t> to_array(const engine::Counts& counts) {
  py::array_t<std::int64_t> out(engine::kLevelCount);
  std::copy(counts.begin(), counts.end(), out.mutable_data());
  return out;
}

// 0 (every level) or a bound level 1 .. 101.
void check_below(std::int64_t below) {
  if (below != 0 && (below < 1 || below > engine::kLevelCount + 1)) {
    throw py::value_error("below: a level from 1 to " +
                          std::to_string(engine::kLevelCount + 1) + ", got " +
                          std::to_string(below));
  }
}

// The counts of several dimensions of one series, one row per dimension;
// with below > 0 the levels below it only (the rest are 0).
py::array_t<std::int64_t> count(const Series& x, std::int64_t lag,
                                const std::vector<std::int64_t>& dims,
                                const std::vector<std::int64_t>& vectors,
                                std::int64_t theiler, const std::string& norm,
                                const std::vector<double>& zmax,
                                std::int64_t threads, std::int64_t below) {
  if (vectors.size() != dims.size() || zmax.size() != dims.size()) {
    throw py::value_error("dims: one number of vectors and one scale each");
  }
  std::vector<engine::PairSet> sets;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    sets.push_back(
        make_set(x, lag, dims[d], vectors[d], theiler, norm, zmax[d]));
  }
  check_below(below);
  const engine::Options options = make_options(threads);
  std::vector<engine::Counts> counts(sets.size());
  for (std::size_t d = 0; d < sets.size(); ++d) {
    try {
      py::gil_scoped_release release;
      counts[d] = below == 0
                      ? engine::count_pairs(sets[d], options)
                      : engine::count_pairs_below(
                            sets[d], static_cast<std::int32_t>(below), options)
                            .counts;
    } catch (const engine::MathError& error) {
      raise_math_error(error);
    }
    // Ctrl-C in a session ends a long count after the current dimension.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  py::array_t<std::int64_t> out(
      {static_cast<py::ssize_t>(sets.size()),
       static_cast<py::ssize_t>(engine::kLevelCount)});
  std::int64_t* data = out.mutable_data();
  for (const engine::Counts& row : counts) {
    data = std::copy(row.begin(), row.end(), data);
  }
  return out;
}

engine::Tile make_tile(const engine::PairSet& set, const TileTuple& tuple) {
  const auto [ref_begin, ref_end, partner_begin, partner_end] = tuple;
  const bool inside = 0 <= ref_begin && ref_begin <= ref_end &&
                      ref_end <= set.vectors && 0 <= partner_begin &&
                      partner_begin <= partner_end &&
                      partner_end <= set.vectors;
  if (!inside) {
    throw py::value_error(
        "tile: expected 0 <= begin <= end <= vectors for both ranges");
  }
  return {ref_begin, ref_end, partner_begin, partner_end};
}

py::array_t<std::int64_t> count_tile(const Series& x, std::int64_t lag,
                                     std::int64_t dim, std::int64_t vectors,
                                     std::int64_t theiler,
                                     const std::string& norm, double zmax,
                                     const TileTuple& tile) {
  const engine::PairSet set =
      make_set(x, lag, dim, vectors, theiler, norm, zmax);
  const engine::Tile t = make_tile(set, tile);
  engine::Counts counts;
  try {
    py::gil_scoped_release release;
    counts = engine::count_tile(set, t);
  } catch (const engine::MathError& error) {
    raise_math_error(error);
  }
  return to_array(counts);
}

// Part `part` of `parts` of the counts below a bound.
py::array_t<std::int64_t> count_part_below(
    const Series& x, std::int64_t lag, std::int64_t dim, std::int64_t vectors,
    std::int64_t theiler, const std::string& norm, double zmax,
    std::int64_t below, std::int64_t part, std::int64_t parts) {
  const engine::PairSet set =
      make_set(x, lag, dim, vectors, theiler, norm, zmax);
  check_below(below);
  if (below == 0) throw py::value_error("below: a level from 1 to 101");
  if (parts < 1 || part < 0 || part >= parts) {
    throw py::value_error("part: expected 0 <= part < parts");
  }
  engine::Counts counts;
  try {
    py::gil_scoped_release release;
    counts = engine::count_part_below(set, static_cast<std::int32_t>(below),
                                      part, parts);
  } catch (const engine::MathError& error) {
    raise_math_error(error);
  }
  return to_array(counts);
}

std::vector<TileTuple> split_pairs(std::int64_t n, std::int64_t lag,
                                   std::int64_t dim, std::int64_t vectors,
                                   std::int64_t theiler, std::int64_t parts) {
  if (n < 0) throw py::value_error("n: must not be negative");
  check_dim(dim);
  check_vectors(static_cast<std::size_t>(n), lag, dim, vectors);
  if (theiler < 0) throw py::value_error("theiler: must not be negative");
  if (parts < 1) throw py::value_error("tiles: must be at least 1");
  engine::PairSet set;
  set.lag = lag;
  set.dim = static_cast<std::int32_t>(dim);
  set.vectors = vectors;
  set.theiler = theiler;
  std::vector<TileTuple> out;
  for (const engine::Tile& t : engine::split_pairs(set, parts)) {
    out.emplace_back(t.ref_begin, t.ref_end, t.partner_begin, t.partner_end);
  }
  return out;
}

std::int64_t pair_count(std::int64_t vectors, std::int64_t theiler) {
  if (vectors < 0) throw py::value_error("vectors: must not be negative");
  if (theiler < 0) throw py::value_error("theiler: must not be negative");
  engine::PairSet set;
  set.vectors = vectors;
  set.theiler = theiler;
  return engine::pair_count(set);
}

double find_zmax(const Series& x, std::int64_t lag, std::int64_t dim,
                 std::int64_t scanned) {
  const std::span<const double> values = as_span(x);
  check_dim(dim);
  check_vectors(values.size(), lag, dim, scanned);
  try {
    return engine::find_zmax(values, lag, static_cast<std::int32_t>(dim),
                             scanned);
  } catch (const engine::MathError&) {
    throw py::value_error("x: a squared norm overflows binary32");
  }
}

// corrsum-count's vectors and scales of each dimension under the rule
// "centred" (about the mean of x), "corrsum" or "given" (the vectors only,
// the scales NaN): (vectors, zmax), one each.
py::tuple rule_scales(const Series& x, std::int64_t lag,
                      const std::vector<std::int64_t>& dims,
                      const std::string& norm, const std::string& rule_name) {
  const std::span<const double> values = as_span(x);
  if (values.empty()) throw py::value_error("x: empty series");
  if (lag < 1) throw py::value_error("lag: must be at least 1");
  engine::CountRule rule;
  if (rule_name == "centred") {
    rule = engine::centred_rule(values, parse_norm(norm));
  } else if (rule_name == "corrsum") {
    rule.kind = engine::CountRule::Kind::corrsum;
  } else if (rule_name != "given") {
    throw py::value_error("rule: expected 'centred', 'corrsum' or 'given'");
  }
  std::vector<std::int64_t> vectors;
  std::vector<double> zmax;
  try {
    for (const std::int64_t dim : dims) {
      check_dim(dim);
      const auto m = static_cast<std::int32_t>(dim);
      vectors.push_back(
          rule.vectors(static_cast<std::int64_t>(values.size()), lag, m));
      check_vectors(values.size(), lag, dim, vectors.back());
      zmax.push_back(rule_name == "given"
                         ? std::numeric_limits<double>::quiet_NaN()
                         : rule.scale(values, lag, m, vectors.back()));
    }
  } catch (const engine::MathError&) {
    throw py::value_error(rule_name == "corrsum"
                              ? "x: a squared norm overflows binary32"
                              : "x: a squared norm overflows binary64");
  }
  return py::make_tuple(vectors, zmax);
}

// The largest squared norm of vectors whose components each have an offset
// of their own (corrsum-count --columns: each column about its mean).
double component_scale(const Series& x, std::int64_t lag, std::int64_t dim,
                       std::int64_t vectors, const std::vector<double>& offsets,
                       const std::string& norm) {
  const std::span<const double> values = as_span(x);
  check_dim(dim);
  check_vectors(values.size(), lag, dim, vectors);
  if (offsets.size() != static_cast<std::size_t>(dim)) {
    throw py::value_error("offsets: one per component");
  }
  try {
    return engine::largest_squared_norm(values, lag,
                                        static_cast<std::int32_t>(dim), vectors,
                                        offsets, parse_norm(norm));
  } catch (const engine::MathError&) {
    throw py::value_error("x: a squared norm overflows binary64");
  }
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The pair counter of corrsum (internal; use corrsum.count).";
  m.attr("LEVELS") = engine::kLevelCount;
  m.attr("MAX_DIM") = engine::kMaxDim;
  m.attr("MAX_THREADS") = engine::kMaxThreads;
  m.attr("MAX_INPUT_BYTES") = estimate::kMaxInputBytes;
  m.def("level_upper_edges", [] {
    const std::array<double, engine::kLevelCount> edges =
        engine::level_upper_edges();
    py::array_t<double> out(engine::kLevelCount);
    std::copy(edges.begin(), edges.end(), out.mutable_data());
    return out;
  });
  m.def("count", &count, py::arg("x"), py::arg("lag"), py::arg("dims"),
        py::arg("vectors"), py::arg("theiler"), py::arg("norm"),
        py::arg("zmax"), py::arg("threads"), py::arg("below") = 0);
  m.def("count_part_below", &count_part_below, py::arg("x"), py::arg("lag"),
        py::arg("dim"), py::arg("vectors"), py::arg("theiler"), py::arg("norm"),
        py::arg("zmax"), py::arg("below"), py::arg("part"), py::arg("parts"));
  m.def("level_below_ratio", &engine::level_below_ratio, py::arg("ratio"));
  m.def("count_tile", &count_tile, py::arg("x"), py::arg("lag"), py::arg("dim"),
        py::arg("vectors"), py::arg("theiler"), py::arg("norm"),
        py::arg("zmax"), py::arg("tile"));
  m.def("split_pairs", &split_pairs, py::arg("n"), py::arg("lag"),
        py::arg("dim"), py::arg("vectors"), py::arg("theiler"),
        py::arg("parts"));
  m.def("pair_count", &pair_count, py::arg("vectors"), py::arg("theiler"));
  m.def("find_zmax", &find_zmax, py::arg("x"), py::arg("lag"), py::arg("dim"),
        py::arg("scanned"));
  m.def("rule_scales", &rule_scales, py::arg("x"), py::arg("lag"),
        py::arg("dims"), py::arg("norm"), py::arg("rule"));
  m.def("component_scale", &component_scale, py::arg("x"), py::arg("lag"),
        py::arg("dim"), py::arg("vectors"), py::arg("offsets"),
        py::arg("norm"));
  m.def("series_mean",
        [](const Series& x) { return engine::series_mean(as_span(x)); });
  m.def("default_threads", [] {
    checked_threads(0);
    return engine::default_threads();
  });
  bind_estimate(m);
  bind_read(m);
  bind_surrogates(m);
  bind_embedding(m);
}
