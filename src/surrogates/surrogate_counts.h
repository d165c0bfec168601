// The pair counts of K surrogates of a series, counted like the data: what a
// counting program calls for its surrogate test. No I/O.
//
// Surrogate k (0-based) is SurrogateMaker(x, method).make(seed, k), counted
// at every requested dimension with the data's lag, Theiler window, norm and
// scale rule. Surrogates are made and counted in parallel, but every count
// is an exact integer and every surrogate depends on (seed, k) only, so the
// result is the same bits for every thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "engine/scale.h"
#include "surrogates/surrogates.h"

namespace surrogates {

struct CountOptions {
  std::vector<std::int32_t> dims;  // each 1 .. engine::kMaxDim
  std::int64_t lag = 1;
  std::int64_t theiler = 0;
  // The data's vectors and scale rule, applied to each surrogate; its norm
  // is the norm counted.
  engine::CountRule rule;
  engine::Path path = engine::Path::best;
  // 0: engine::default_threads().
  int threads = 0;
  // Called from the calling thread (never concurrently) each time a
  // surrogate is counted, with the pairs of the surrogates done so far and of
  // all K. May be empty.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct SurrogateRequest {
  Method method = Method::iaaft;
  std::int64_t count = 0;  // K
  std::uint64_t seed = 0;
  int max_iterations = kDefaultMaxIterations;
};

struct DimensionCounts {
  std::int32_t m = 0;
  std::int64_t vectors = 0;  // n - (m - 1) lag, at least 0
  std::int64_t pairs = 0;    // the sum of counts
  double scale = 0.0;        // zmax of this surrogate and dimension
  engine::Counts counts{};
};

struct SurrogateCounts {
  int iterations = 0;  // IAAFT rounds, 0 for the other methods
  bool converged = true;
  std::vector<DimensionCounts> dimensions;  // in the order of options.dims
};

// The counts of surrogates 0 .. K - 1, in that order. Errors of the
// surrogates (Error) or of the counts (engine::MathError) are thrown; when
// several surrogates fail, the lowest-numbered one's error.
std::vector<SurrogateCounts> count_surrogates(std::span<const double> x,
                                              const SurrogateRequest& request,
                                              const CountOptions& options);

}  // namespace surrogates
