// The parts of corrsum._engine, each in its own file.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "estimate/estimate.h"
#include "estimate/results_reader.h"

void bind_estimate(pybind11::module_& m);
void bind_read(pybind11::module_& m);
void bind_surrogates(pybind11::module_& m);
void bind_embedding(pybind11::module_& m);

// threads as a count takes it, 0 .. engine::kMaxThreads (0: CORRSUM_THREADS,
// else every core). ValueError for a number outside that range, and for 0
// when CORRSUM_THREADS is set to a value the engine cannot use, with the
// programs' message ("CORRSUM_THREADS: not a whole number: ' 4x'").
int checked_threads(std::int64_t threads);

// (K, dimensions, 100) counts and (K, dimensions) squared scales of K
// surrogates.
using SurrogateCountTable =
    pybind11::array_t<std::int64_t,
                      pybind11::array::c_style | pybind11::array::forcecast>;
using SurrogateScaleTable =
    pybind11::array_t<double,
                      pybind11::array::c_style | pybind11::array::forcecast>;

// Sets file.surrogates to K surrogates counted like the file's data.
void attach_surrogates(estimate::ResultsFile& file, const std::string& method,
                       std::uint64_t seed, const SurrogateCountTable& counts,
                       const SurrogateScaleTable& zmax);
