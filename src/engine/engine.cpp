// count_pairs: the triangle in square blocks counted by a few threads, the
// counts summed in a fixed order.
#include "engine/engine.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "engine/detail/exact.h"
#include "engine/detail/helper_pool.h"
#include "engine/detail/kernel.h"

namespace engine {

namespace {

using detail::DimensionPlan;
using detail::KernelOptions;
using detail::KernelPath;

// Below this many pairs for each thread, fewer threads are used: waking a
// helper and waiting for the last one costs about as much as counting a
// good part of this many pairs.
constexpr std::int64_t kPairsPerThread = std::int64_t{1} << 18;
// Blocks per thread that the triangle is cut into, so that threads that
// finish early take more; and the smallest and largest block sides (runs
// along a diagonal much shorter than the smallest cost more than they
// count).
constexpr std::int64_t kBlocksPerThread = 6;
constexpr std::int64_t kMinBlockSide = 256;
constexpr std::int64_t kMaxBlockSide = 8192;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

KernelOptions kernel_options(Path path) {
  KernelOptions options;
  options.path = path == Path::best       ? KernelPath::best
                 : path == Path::portable ? KernelPath::portable
                                          : KernelPath::reference;
  return options;
}

// The blocks of the triangle: rows of blocks a, and in each the blocks
// b >= a, numbered a * side_count + b in the sequential order.
struct Blocks {
  std::int64_t side = 0;
  std::int64_t count = 0;  // blocks along a side

  std::int64_t slots() const { return count * count; }
  // The tile of slot u; false below the diagonal.
  bool tile(std::int64_t u, Tile& t) const {
    const std::int64_t a = u / count;
    const std::int64_t b = u % count;
    if (b < a) return false;
    t = Tile{a * side, (a + 1) * side, b * side, (b + 1) * side};
    return true;
  }
};

Blocks cut_into_blocks(std::int64_t vectors, int threads) {
  Blocks blocks;
  if (threads == 1) {
    blocks.side = kMaxBlockSide;
  } else {
    // About kBlocksPerThread * threads blocks of the triangle: side^2 / 2
    // pairs each.
    const double wanted = 2.0 * kBlocksPerThread * threads;
    blocks.side = std::clamp(
        static_cast<std::int64_t>(
            std::ceil(static_cast<double>(vectors) / std::sqrt(wanted))),
        kMinBlockSide, kMaxBlockSide);
  }
  blocks.count = (vectors + blocks.side - 1) / blocks.side;
  return blocks;
}

// One thread's share: blocks taken in turn from a shared counter.
class Job {
 public:
  Job(const PairSet& set, const DimensionPlan* plan, const Blocks& blocks,
      int threads)
      : set_(set),
        plan_(plan),
        blocks_(blocks),
        slots_(static_cast<std::size_t>(threads)) {}

  // Counts blocks until none is left. `between` is called after each block
  // (the calling thread reports progress there).
  template <class Between>
  void work(int slot, const Between& between) {
    Slot& mine = slots_[static_cast<std::size_t>(slot)];
    std::int64_t current = -1;
    try {
      std::unique_ptr<detail::TileCounter> counter;
      if (plan_) counter = std::make_unique<detail::TileCounter>(*plan_);
      std::vector<double> dist;
      Tile tile;
      while (!stop_.load(std::memory_order_relaxed)) {
        current = next_.fetch_add(1, std::memory_order_relaxed);
        if (current >= blocks_.slots()) break;
        if (!blocks_.tile(current, tile)) continue;
        if (counter) {
          counter->count(tile);
        } else {
          detail::count_tile_reference(set_, tile, dist, mine.counts);
        }
        done_.fetch_add(pair_count(set_, tile), std::memory_order_relaxed);
        between();
      }
      if (counter) counter->add_to(mine.counts);
    } catch (...) {
      mine.error = std::current_exception();
      mine.failed_block = current;
      stop_.store(true, std::memory_order_relaxed);
    }
  }

  std::int64_t done() const { return done_.load(std::memory_order_relaxed); }

  // The counts, summed slot by slot; or the failure of the earliest block.
  Counts result() const {
    const Slot* first_failure = nullptr;
    for (const Slot& slot : slots_) {
      if (slot.error &&
          (!first_failure || slot.failed_block < first_failure->failed_block)) {
        first_failure = &slot;
      }
    }
    if (first_failure) std::rethrow_exception(first_failure->error);
    Counts counts{};
    for (const Slot& slot : slots_) {
      for (std::size_t l = 0; l < kLevelCount; ++l) {
        counts[l] += slot.counts[l];
      }
    }
    return counts;
  }

 private:
  struct Slot {
    Counts counts{};
    std::exception_ptr error;
    std::int64_t failed_block = 0;
  };

  const PairSet& set_;
  const DimensionPlan* plan_;
  Blocks blocks_;
  std::vector<Slot> slots_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> done_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace

// Below this many pairs a tile is counted exactly without a plan.
constexpr std::int64_t kSmallTilePairs = 2048;

Counts count_pairs(const PairSet& set, const Options& options) {
  check_pair_set(set);
  if (options.threads < 0 || options.threads > kMaxThreads) {
    throw ArgumentError("threads " + std::to_string(options.threads) +
                        " outside 0 .. " + std::to_string(kMaxThreads));
  }
  const std::int64_t total = pair_count(set);
  if (total == 0) return Counts{};
  const Tile whole{0, set.vectors, 0, set.vectors};
  const auto report = [&](std::int64_t done) {
    if (options.progress) options.progress(done, total);
  };
  // Without a positive scale the count ends at the first reference vector:
  // only the sequential order tells which error comes first.
  if (!(set.zmax > 0.0) || !std::isfinite(set.zmax)) {
    Counts counts{};
    std::vector<double> dist;
    detail::count_tile_reference(set, whole, dist, counts);
    report(total);
    return counts;
  }
  // With zmax > 0 the only failure is an overflow, the same error whichever
  // pair meets it, so the blocks may be counted in any order.
  const std::unique_ptr<DimensionPlan> plan =
      detail::plan_dimension(set, kernel_options(options.path));
  const int cores = default_threads();
  const int wanted = options.threads > 0 ? options.threads : cores;
  const int threads = static_cast<int>(std::clamp<std::int64_t>(
      total / kPairsPerThread, 1, std::max(1, wanted)));
  const Blocks blocks = cut_into_blocks(set.vectors, threads);
  Job job(set, plan.get(), blocks, threads);

  // Helpers only where there are threads besides the caller's. The shared
  // pool keeps at most one thread per core between jobs; a job that asks
  // for more has a pool of its own, whose threads end with the job.
  detail::HelperPool* shared =
      threads > 1 && threads <= cores ? detail::acquire_shared_pool() : nullptr;
  std::optional<detail::HelperPool> own;
  detail::HelperPool* pool = shared;
  if (pool == nullptr && threads > 1) pool = &own.emplace();
  const std::function<void(int)> task = [&job](int slot) {
    job.work(slot, [] {});
  };
  if (pool != nullptr) pool->start(threads - 1, task);
  auto last_report = std::chrono::steady_clock::now();
  job.work(0, [&] {
    if (!options.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report >= kProgressInterval) {
      last_report = now;
      report(job.done());
    }
  });
  if (pool != nullptr) {
    while (!pool->wait_for(kProgressInterval)) report(job.done());
  }
  if (shared != nullptr) detail::release_shared_pool();
  Counts counts = job.result();
  report(total);
  return counts;
}

Counts count_tile(const PairSet& set, const Tile& tile,
                  const Options& options) {
  check_pair_set(set);
  const auto within = [&](std::int64_t begin, std::int64_t end) {
    return 0 <= begin && begin <= end && end <= set.vectors;
  };
  if (!within(tile.ref_begin, tile.ref_end) ||
      !within(tile.partner_begin, tile.partner_end)) {
    throw ArgumentError("tile [" + std::to_string(tile.ref_begin) + ", " +
                        std::to_string(tile.ref_end) + ") x [" +
                        std::to_string(tile.partner_begin) + ", " +
                        std::to_string(tile.partner_end) + ") outside 0 .. " +
                        std::to_string(set.vectors) + " vectors");
  }
  // The fast counter's plan of a dimension costs about as much as a few
  // thousand exact pairs; a smaller tile (a row of time-close pairs, say) is
  // counted exactly at once, with the same counts.
  if (pair_count(set, tile) < kSmallTilePairs) {
    Counts counts{};
    std::vector<double> dist;
    detail::count_tile_reference(set, tile, dist, counts);
    return counts;
  }
  return detail::count_tile_fast(set, tile, kernel_options(options.path));
}

std::vector<Tile> split_pairs(const PairSet& set, std::int64_t parts) {
  if (parts < 1) {
    throw ArgumentError("parts " + std::to_string(parts) + " below 1");
  }
  if (set.vectors < 0 || set.vectors > kMaxVectors || set.theiler < 0) {
    throw ArgumentError("split_pairs: vectors outside 0 .. " +
                        std::to_string(kMaxVectors) + " or window below 0");
  }
  std::vector<Tile> tiles;
  const std::int64_t total = pair_count(set);
  const std::int64_t target = std::max<std::int64_t>(1, total / parts);
  std::int64_t begin = 0;
  std::int64_t in_tile = 0;
  for (std::int64_t i = 0; i < set.vectors; ++i) {
    in_tile += std::max<std::int64_t>(0, set.vectors - (i + set.theiler + 1));
    if (in_tile >= target || i + 1 == set.vectors) {
      tiles.push_back({begin, i + 1, 0, set.vectors});
      begin = i + 1;
      in_tile = 0;
    }
  }
  return tiles;
}

int default_threads() {
  if (const char* env = std::getenv("CORRSUM_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n >= 1 && n <= kMaxThreads) {
      return static_cast<int>(n);
    }
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    return std::max(1, CPU_COUNT(&mask));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace engine
