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
#include "estimate/noise.h"
#include "surrogates/halves.h"
#include "surrogates/persistence.h"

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
// with below > 0 the levels below it only (the rest are 0). With
// `candidates`, (counts, the pairs each dimension's counter looked at).
py::object count(const Series& x, std::int64_t lag,
                 const std::vector<std::int64_t>& dims,
                 const std::vector<std::int64_t>& vectors, std::int64_t theiler,
                 const std::string& norm, const std::vector<double>& zmax,
                 std::int64_t threads, std::int64_t below, bool candidates) {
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
  std::vector<std::int64_t> looked_at(sets.size());
  for (std::size_t d = 0; d < sets.size(); ++d) {
    try {
      py::gil_scoped_release release;
      if (below == 0) {
        counts[d] = engine::count_pairs(sets[d], options);
        looked_at[d] = engine::pair_count(sets[d]);
      } else {
        const engine::BelowCounts c = engine::count_pairs_below(
            sets[d], static_cast<std::int32_t>(below), options);
        counts[d] = c.counts;
        // As corrsum-count records it: every pair where it counted them all.
        looked_at[d] = c.searched ? c.candidates : engine::pair_count(sets[d]);
      }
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
  if (candidates) return py::make_tuple(out, py::cast(looked_at));
  return out;
}

// A counted part of every dimension, as corrsum.read gives a count file's
// "first", "second" and "cross": dims, counts (k, 100), scale, vectors.
py::dict halves_part(const std::vector<std::int64_t>& dims,
                     const std::vector<double>& zmax,
                     const std::vector<surrogates::HalfCounts>& parts,
                     bool vectors) {
  const auto k = static_cast<py::ssize_t>(parts.size());
  py::array_t<std::int64_t> counts({k, py::ssize_t{engine::kLevelCount}});
  py::array_t<std::int64_t> v(k);
  std::int64_t* c = counts.mutable_data();
  for (py::ssize_t d = 0; d < k; ++d) {
    const surrogates::HalfCounts& part = parts[static_cast<std::size_t>(d)];
    c = std::copy(part.counts.begin(), part.counts.end(), c);
    v.mutable_data()[d] = part.vectors;
  }
  py::dict out;
  out["dims"] = py::tuple(py::cast(dims));
  out["counts"] = counts;
  out["scale"] = py::array_t<double>(k, zmax.data());
  out["vectors"] = vectors ? py::object(v) : py::none();
  return out;
}

// corrsum-count's stationarity evidence of counts made by count() with the
// same arguments: each dimension's pairs within and across the halves of
// the vectors, the values' two-sample test and the series' memory, as
// corrsum.read gives a count file's "stationarity" (each part's pairs are
// the sum of its counts).
py::dict count_halves(
    const Series& x, std::int64_t lag, const std::vector<std::int64_t>& dims,
    const std::vector<std::int64_t>& vectors, std::int64_t theiler,
    const std::string& norm, const std::vector<double>& zmax,
    const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>&
        counts,
    std::int64_t threads) {
  if (vectors.size() != dims.size() || zmax.size() != dims.size() ||
      counts.ndim() != 2 ||
      counts.shape(0) != static_cast<py::ssize_t>(dims.size()) ||
      counts.shape(1) != engine::kLevelCount) {
    throw py::value_error(
        "dims: one number of vectors, one scale and 100 counts each");
  }
  std::vector<engine::PairSet> sets;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    sets.push_back(
        make_set(x, lag, dims[d], vectors[d], theiler, norm, zmax[d]));
  }
  const engine::Options options = make_options(threads);
  std::vector<surrogates::HalfCounts> first, second, cross;
  surrogates::Persistence memory;
  surrogates::HalvesTest values;
  try {
    py::gil_scoped_release release;
    memory = surrogates::persistence(as_span(x));
    values = surrogates::halves_test(as_span(x), memory);
    for (std::size_t d = 0; d < sets.size(); ++d) {
      engine::Counts data{};
      std::copy_n(counts.data() + d * engine::kLevelCount, engine::kLevelCount,
                  data.begin());
      const surrogates::Halves h = surrogates::count_halves(
          sets[d], data, engine::pair_count(sets[d]), options);
      first.push_back(h.first);
      second.push_back(h.second);
      cross.push_back(h.cross);
    }
  } catch (const engine::MathError& error) {
    raise_math_error(error);
  }
  py::dict out;
  out["first"] = halves_part(dims, zmax, first, true);
  out["second"] = halves_part(dims, zmax, second, true);
  out["cross"] = halves_part(dims, zmax, cross, false);
  out["first_values"] = values.first;
  out["second_values"] = values.second;
  out["ks"] = values.distance;
  out["effective"] =
      py::make_tuple(values.effective_first, values.effective_second);
  out["p"] = values.p;
  out["decay"] = memory.decay_time ? py::object(py::float_(*memory.decay_time))
                                   : py::none();
  out["horizon"] = memory.horizon;
  out["random_walk"] = memory.random_walk;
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
        py::arg("zmax"), py::arg("threads"), py::arg("below") = 0,
        py::arg("candidates") = false);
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
  m.def("count_halves", &count_halves, py::arg("x"), py::arg("lag"),
        py::arg("dims"), py::arg("vectors"), py::arg("theiler"),
        py::arg("norm"), py::arg("zmax"), py::arg("counts"),
        py::arg("threads"));
  m.def("values_sd",
        [](const Series& x) { return estimate::values_sd(as_span(x)); });
  bind_estimate(m);
  bind_read(m);
  bind_surrogates(m);
  bind_embedding(m);
}
