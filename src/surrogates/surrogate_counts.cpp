#include "surrogates/surrogate_counts.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "engine/checked.h"

namespace surrogates {

namespace {

DimensionCounts count_one(std::span<const double> y, std::int32_t dim,
                          const CountOptions& options,
                          const engine::Options& engine_options) {
  DimensionCounts out;
  out.m = dim;
  out.vectors = options.rule.vectors(static_cast<std::int64_t>(y.size()),
                                     options.lag, dim);
  out.scale = options.rule.scale(y, options.lag, dim, out.vectors);
  engine::PairSet set;
  set.x = y;
  set.lag = options.lag;
  set.dim = dim;
  set.vectors = out.vectors;
  set.theiler = options.theiler;
  set.norm = options.rule.norm;
  set.zmax = out.scale;
  out.pairs = engine::pair_count(set);
  out.counts = engine::count_pairs(set, engine_options);
  return out;
}

}  // namespace

std::vector<SurrogateCounts> count_surrogates(std::span<const double> x,
                                              const SurrogateRequest& request,
                                              const CountOptions& options) {
  if (request.count < 0) {
    throw engine::ArgumentError("surrogates: a count below 0");
  }
  if (options.threads < 0 || options.threads > engine::kMaxThreads) {
    throw engine::ArgumentError("threads " + std::to_string(options.threads) +
                                " outside 0 .. " +
                                std::to_string(engine::kMaxThreads));
  }
  const auto count = static_cast<std::size_t>(request.count);
  std::vector<SurrogateCounts> results(count);
  if (count == 0) return results;
  const SurrogateMaker maker(x, request.method, request.max_iterations);

  // One surrogate per worker at a time; the threads left over go to each
  // count, so few surrogates still use the machine.
  const int threads =
      options.threads > 0 ? options.threads : engine::default_threads();
  const auto workers =
      static_cast<std::size_t>(std::min<std::int64_t>(threads, request.count));
  engine::Options engine_options;
  engine_options.path = options.path;
  engine_options.threads = std::max(1, threads / static_cast<int>(workers));

  // The pairs of one surrogate: the same for each, whatever its values.
  std::int64_t pairs_each = 0;
  for (const std::int32_t dim : options.dims) {
    engine::PairSet set;
    set.lag = options.lag;
    set.dim = dim;
    set.vectors = options.rule.vectors(static_cast<std::int64_t>(x.size()),
                                       options.lag, dim);
    set.theiler = options.theiler;
    set.x = x;
    // Every surrogate is as long as x: one check holds for all.
    engine::check_pair_set(set);
    // Saturated: only the progress shares are computed from it.
    pairs_each = engine::checked_add(pairs_each, engine::pair_count(set))
                     .value_or(std::numeric_limits<std::int64_t>::max());
  }

  // k surrogates' pairs, in shares of the whole that fit in 64 bits.
  const auto scaled = [&](std::size_t k) {
    const double all =
        static_cast<double>(pairs_each) * static_cast<double>(request.count);
    const double limit = 0x1p62;
    const double factor = all > limit ? limit / all : 1.0;
    return static_cast<std::int64_t>(static_cast<double>(k) *
                                     static_cast<double>(pairs_each) * factor);
  };

  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t finished = 0;
  const auto work = [&] {
    for (std::size_t k = next++; k < count; k = next++) {
      try {
        Surrogate s = maker.make(request.seed, k);
        SurrogateCounts& r = results[k];
        r.iterations = s.iterations;
        r.converged = s.converged;
        for (const std::int32_t dim : options.dims) {
          r.dimensions.push_back(
              count_one(s.values, dim, options, engine_options));
        }
      } catch (...) {
        errors[k] = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ++finished;
      }
      changed.notify_one();
    }
  };
  // The calling thread only waits and reports, so progress is called from
  // it alone.
  std::vector<std::thread> pool;
  for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  // A callback that throws stops the work: no new surrogate is started, the
  // workers are joined, and its exception is thrown.
  std::exception_ptr progress_error;
  {
    std::unique_lock<std::mutex> lock(mutex);
    std::size_t reported = 0;
    std::size_t expected = count;
    while (reported < expected) {
      changed.wait(lock, [&] { return finished > reported; });
      reported = finished;
      if (options.progress && !progress_error) {
        lock.unlock();
        try {
          options.progress(scaled(reported), scaled(count));
        } catch (...) {
          progress_error = std::current_exception();
          // Surrogates not yet started are not started at all.
          const std::size_t taken = next.exchange(count);
          expected = std::min(taken, count);
        }
        lock.lock();
      }
    }
  }
  for (std::thread& t : pool) t.join();
  if (progress_error) std::rethrow_exception(progress_error);
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return results;
}

}  // namespace surrogates
